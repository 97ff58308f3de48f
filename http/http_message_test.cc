/*
 * Checks that HttpRequest::header ignores letter case, takes the first of repeated fields and
 * gives nullptr for an absent one.
 */
#include "http/http_message.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(HttpRequestTest, HeaderLookupIgnoresCaseAndTakesTheFirst) {
  const HttpRequest request{
      .method = "POST",
      .target = "/",
      .headers = {{"content-LENGTH", "2"}, {"X-Twice", "a"}, {"x-twice", "b"}},
      .body = "{}"};
  // "Content-Lengt" is the start of a name that is present, so a lookup that matched prefixes
  // would fail here.
  const std::pair<std::string, const char*> cases[] = {{"Content-Length", "2"},
                                                       {"CONTENT-length", "2"},
                                                       {"x-TWICE", "a"},
                                                       {"Content-Type", nullptr},
                                                       {"Content-Lengt", nullptr}};
  for (const auto& [name, expected] : cases) {
    const std::string* value = request.header(name);
    if (expected == nullptr) {
      EXPECT_EQ(value, nullptr) << name;
    } else {
      // ASSERT leaves the test here, before the next line would dereference a null pointer.
      ASSERT_NE(value, nullptr) << name;
      EXPECT_EQ(*value, expected) << name;
    }
  }
}

}  // namespace
}  // namespace zarvo

/*
 * Runs verdict_of over cases kept in a JSON file, which it finds through an environment variable.
 * Each entry pairs an answer with the name of its expected verdict. The assertions end the test as
 * soon as the file proves unusable, while a wrong verdict is reported and the loop goes on.
 */
#include "inference/verdict.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

#include "common/json_text.h"

namespace zarvo {
namespace {

// The cases the dashboard page's rule is tested on too (tests/page/modules.test.mjs).
TEST(Verdict, AgreesWithThePageOnEverySharedCase) {
  const char* source = std::getenv("ZARVO_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "ZARVO_SOURCE_DIR names the source tree";
  std::ifstream file(std::string(source) + "/tests/shared/verdict_cases.json");
  ASSERT_TRUE(file) << "cannot read the shared cases";
  std::stringstream text;
  text << file.rdbuf();
  const Json cases = parse_json(text.str());
  ASSERT_TRUE(cases.is_array());
  // Without a lower limit, an emptied file would let the loop below pass having checked nothing.
  ASSERT_GT(cases.as_array().size(), 10u);
  const std::map<std::string, Verdict> kinds = {{"normal", Verdict::normal},
                                                {"attention", Verdict::attention},
                                                {"error", Verdict::error},
                                                {"other", Verdict::other}};
  for (const Json& entry : cases.as_array()) {
    const Json& result = *entry.as_object().find("result");
    const std::string& expected = entry.as_object().find("verdict")->as_text();
    // kinds.at would throw on an unknown name; this stops first and prints the name.
    ASSERT_TRUE(kinds.contains(expected)) << expected;
    EXPECT_EQ(verdict_of(result), kinds.at(expected)) << to_json_text(result);
  }
}

}  // namespace
}  // namespace zarvo

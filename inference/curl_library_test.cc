// Loading libcurl at run time: the failures a broken installation gives, and
// the one shared load that concurrent first requests get.
#include "inference/curl_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "inference/http_transport.h"

namespace zarvo {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

std::string load_failure(const char* file_name) {
  try {
    load_curl_library(file_name);
  } catch (const HttpError& failure) {
    return failure.what();
  }
  return "";
}

TEST(CurlLibraryTest, ALibraryThatCannotServeIsDescribed) {
  struct Case {
    const char* file_name;
    std::string description_start;
  };
  const Case cases[] = {
      // dlerror's own words follow, naming the file.
      {"libzarvo-absent.so.4", "cannot load libzarvo-absent.so.4: libzarvo-absent.so.4"},
      // Loads, but is not libcurl.
      {"libm.so.6", "cannot find curl_global_init in libm.so.6"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT(load_failure(c.file_name), StartsWith(c.description_start)) << c.file_name;
  }
}

TEST(CurlLibraryTest, ConcurrentFirstUsesShareOneWorkingLoad) {
  std::vector<const CurlLibrary*> seen(4, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &curl_library(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const CurlLibrary* library : seen) {
    EXPECT_EQ(library, seen[0]);
  }
  const CurlLibrary& curl = *seen[0];
  CURL* easy = curl.easy_init();
  ASSERT_NE(easy, nullptr);
  EXPECT_EQ(curl.easy_setopt(easy, CURLOPT_URL, "http://127.0.0.1:9/"), CURLE_OK);
  curl.easy_cleanup(easy);
  EXPECT_THAT(curl.easy_strerror(CURLE_COULDNT_CONNECT), HasSubstr("connect"));
}

}  // namespace
}  // namespace zarvo

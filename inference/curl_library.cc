#include "inference/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

#include <mutex>
#include <string>
#include <variant>

#include "inference/http_transport.h"

namespace zarvo {

namespace {

// The system's libcurl: macOS ships it in /usr/lib under its own name.
#if defined(__APPLE__)
constexpr const char* kCurlFileName = "libcurl.4.dylib";
#else
constexpr const char* kCurlFileName = "libcurl.so.4";
#endif

// The pointer type is deduced from the field being filled, not from the library, so that field
// must be declared with libcurl's own signature.
template <typename Function>
void resolve(void* library, const char* file_name, const char* name, Function* function) {
  void* symbol = dlsym(library, name);
  if (symbol == nullptr) {
    throw HttpError(fmt::format("cannot find {} in {}", name, file_name));
  }
  *function = reinterpret_cast<Function>(symbol);
}

}  // namespace

CurlLibrary load_curl_library(const char* file_name) {
  // Never closed: libcurl and the TLS library it sets up keep process-wide
  // state, and a detached worker may still be inside a request at exit.
  void* library = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror may return null, which must not reach the formatter as a string.
    const char* why = dlerror();
    throw HttpError(fmt::format("cannot load {}: {}", file_name, why != nullptr ? why : "unknown"));
  }
  CurlLibrary curl{};
  resolve(library, file_name, "curl_global_init", &curl.global_init);
  resolve(library, file_name, "curl_easy_init", &curl.easy_init);
  resolve(library, file_name, "curl_easy_setopt", &curl.easy_setopt);
  resolve(library, file_name, "curl_easy_perform", &curl.easy_perform);
  resolve(library, file_name, "curl_easy_getinfo", &curl.easy_getinfo);
  resolve(library, file_name, "curl_easy_cleanup", &curl.easy_cleanup);
  resolve(library, file_name, "curl_easy_strerror", &curl.easy_strerror);
  resolve(library, file_name, "curl_slist_append", &curl.slist_append);
  resolve(library, file_name, "curl_slist_free_all", &curl.slist_free_all);
  resolve(library, file_name, "curl_url", &curl.url);
  resolve(library, file_name, "curl_url_cleanup", &curl.url_cleanup);
  resolve(library, file_name, "curl_url_set", &curl.url_set);
  resolve(library, file_name, "curl_url_get", &curl.url_get);
  resolve(library, file_name, "curl_free", &curl.free);
  // Runs on whichever thread asks first, with others running: libcurl since
  // 7.84 makes its global set-up thread-safe (CURL_VERSION_THREADSAFE).
  const CURLcode code = curl.global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) {
    throw HttpError(fmt::format("cannot set up libcurl: {}", curl.easy_strerror(code)));
  }
  return curl;
}

const CurlLibrary& curl_library() {
  static std::once_flag once;
  // Never destroyed, for the same detached workers.
  static const std::variant<CurlLibrary, std::string>* loaded = nullptr;
  std::call_once(once, [] {
    try {
      // An exception leaving call_once would make the next caller try again. Storing the message
      // instead makes a failed load final.
      loaded = new std::variant<CurlLibrary, std::string>(load_curl_library(kCurlFileName));
    } catch (const HttpError& failure) {
      loaded = new std::variant<CurlLibrary, std::string>(failure.what());
    }
  });
  if (const auto* failure = std::get_if<std::string>(loaded)) {
    // Every call after a failed load throws a fresh HttpError with the same text.
    throw HttpError(*failure);
  }
  return std::get<CurlLibrary>(*loaded);
}

}  // namespace zarvo

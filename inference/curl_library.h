// libcurl, loaded into the process on first use instead of linked: the
// dynamic loader then maps it and the thirty-odd libraries it needs only once
// a request is made, not at every start (a run without an API key makes none).
#pragma once

#include <curl/curl.h>

namespace zarvo {

// The libcurl functions the transport calls, with their C types.
struct CurlLibrary {
  decltype(&curl_global_init) global_init;
  decltype(&curl_easy_init) easy_init;
  decltype(&curl_easy_setopt) easy_setopt;
  decltype(&curl_easy_perform) easy_perform;
  decltype(&curl_easy_getinfo) easy_getinfo;
  decltype(&curl_easy_cleanup) easy_cleanup;
  decltype(&curl_easy_strerror) easy_strerror;
  decltype(&curl_slist_append) slist_append;
  decltype(&curl_slist_free_all) slist_free_all;
  decltype(&curl_url) url;
  decltype(&curl_url_cleanup) url_cleanup;
  decltype(&curl_url_set) url_set;
  decltype(&curl_url_get) url_get;
  decltype(&curl_free) free;
};

// Loads the shared library `file_name`, resolves every function above from it
// and sets up libcurl's process-wide state (curl_global_init with
// CURL_GLOBAL_DEFAULT). The library is never unloaded. Throws HttpError:
// "cannot load <file_name>: <why>", "cannot find <function> in <file_name>"
// or "cannot set up libcurl: <why>".
CurlLibrary load_curl_library(const char* file_name);

// libcurl.so.4, loaded by the first call from whichever thread makes it;
// every later call gives the same functions or throws the same HttpError.
const CurlLibrary& curl_library();

}  // namespace zarvo

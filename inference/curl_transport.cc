#include "inference/curl_transport.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "inference/curl_library.h"

namespace zarvo {

namespace {

constexpr long k_max_redirects = 10;

// What libcurl adds to a request on its own unless told to leave it out.
constexpr std::array<std::string_view, 3> k_headers_curl_adds = {"Accept", "Expect",
                                                                 "Content-Type"};

using Clock = std::chrono::steady_clock;

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct HeaderListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

bool is_success(long status) { return status >= 200 && status <= 299; }

// Ends the exchange once neither upload nor download has moved for `limit`.
// libcurl's low-speed limit judges an average instead, and its total
// time-out would also cut a slow answer that keeps arriving.
struct StallWatch {
  std::chrono::duration<double> limit;
  Clock::time_point last_progress = Clock::now();
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  bool stalled = false;
};

int on_progress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& watch = *static_cast<StallWatch*>(data);
  const Clock::time_point now = Clock::now();
  if (downloaded != watch.downloaded || uploaded != watch.uploaded) {
    watch.downloaded = downloaded;
    watch.uploaded = uploaded;
    watch.last_progress = now;
    return 0;
  }
  if (now - watch.last_progress >= watch.limit) {
    watch.stalled = true;
    return 1;  // aborts the transfer
  }
  return 0;
}

// The body of the final answer; libcurl passes on no body of a redirect it follows.
struct Reception {
  const CurlLibrary* curl;
  CURL* easy;
  ErrorBody error_body;
  std::string body;
  bool skipped_error_body = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& reception = *static_cast<Reception*>(user);
  if (reception.error_body == ErrorBody::skip) {
    long status = 0;
    reception.curl->easy_getinfo(reception.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status)) {
      reception.skipped_error_body = true;
      return 0;  // stops the transfer with the body unread
    }
  }
  reception.body.append(data, size * count);
  return size * count;
}

template <typename Value>
void set_option(const CurlLibrary& curl, CURL* easy, CURLoption option, Value value) {
  const CURLcode code = curl.easy_setopt(easy, option, value);
  if (code != CURLE_OK) {
    throw HttpError(fmt::format("cannot set up the HTTP request: {}", curl.easy_strerror(code)));
  }
}

void append_line(const CurlLibrary& curl, HeaderList& list, const std::string& line) {
  curl_slist* longer = curl.slist_append(list.get(), line.c_str());
  if (longer == nullptr) {
    throw HttpError("cannot set up the HTTP request: out of memory");
  }
  list.release();
  list.reset(longer);
}

// libcurl reads "Name:" as "remove Name" and "Name;" as "send Name empty",
// and it treats a value of blanks as none.
bool is_blank(std::string_view value) {
  return value.find_first_not_of(" \t\v\f") == std::string_view::npos;
}

HeaderList header_list(const CurlLibrary& curl, const std::vector<HttpHeader>& headers) {
  HeaderList list(nullptr, HeaderListDeleter{&curl});
  for (const HttpHeader& header : headers) {
    // A C string cannot hold NUL, and CR or LF would start a header of its own.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw HttpError(fmt::format("the {} header value holds a line break or a NUL", header.name));
    }
    append_line(curl, list,
                is_blank(header.value) ? header.name + ";" : header.name + ": " + header.value);
  }
  for (std::string_view added : k_headers_curl_adds) {
    const bool given = std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& header) {
      return equal_ignoring_case(header.name, added);
    });
    if (!given) {
      append_line(curl, list, std::string(added) + ":");
    }
  }
  return list;
}

std::string effective_url(const CurlLibrary& curl, CURL* easy, const std::string& requested) {
  char* url = nullptr;
  if (curl.easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    return url;
  }
  return requested;
}

std::string describe_failure(const CurlLibrary& curl, CURLcode code, const char* error_buffer,
                             bool stalled, CURL* easy, const ServiceRequest& request) {
  if (code == CURLE_OPERATION_TIMEDOUT || (code == CURLE_ABORTED_BY_CALLBACK && stalled)) {
    return fmt::format("timed out after {:g} s waiting for {}", request.timeout.count(),
                       effective_url(curl, easy, request.url));
  }
  if (error_buffer[0] != '\0') {
    return error_buffer;
  }
  return curl.easy_strerror(code);
}

}  // namespace

ServiceAnswer CurlTransport::perform(const ServiceRequest& request) {
  // libcurl would guess a scheme for an address without one.
  const bool secure = starts_with_ignoring_case(request.url, "https://");
  if (!secure && !starts_with_ignoring_case(request.url, "http://")) {
    throw HttpError(fmt::format("\"{}\" is not an http:// or https:// address", request.url));
  }
  const CurlLibrary& curl = curl_library();
  HeaderList headers = header_list(curl, request.headers);
  EasyHandle easy(curl.easy_init(), EasyDeleter{&curl});
  if (!easy) {
    throw HttpError("cannot set up the HTTP request: libcurl failed to start");
  }
  CURL* handle = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  set_option(curl, handle, CURLOPT_ERRORBUFFER, error_buffer);
  set_option(curl, handle, CURLOPT_NOSIGNAL, 1L);
  set_option(curl, handle, CURLOPT_URL, request.url.c_str());
  set_option(curl, handle, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as written
  set_option(curl, handle, CURLOPT_PROTOCOLS_STR, "http,https");
  set_option(curl, handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_option(curl, handle, CURLOPT_FRESH_CONNECT, 1L);
  set_option(curl, handle, CURLOPT_FORBID_REUSE, 1L);
  set_option(curl, handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(curl, handle, CURLOPT_SSL_VERIFYHOST, 2L);
  set_option(curl, handle, CURLOPT_FOLLOWLOCATION, 1L);
  set_option(curl, handle, CURLOPT_MAXREDIRS, k_max_redirects);
  set_option(curl, handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  set_option(curl, handle, CURLOPT_HTTPHEADER, headers.get());

  if (request.method == HttpMethod::post) {
    set_option(curl, handle, CURLOPT_POST, 1L);
    set_option(curl, handle, CURLOPT_POSTFIELDS, request.body.data());
    set_option(curl, handle, CURLOPT_POSTFIELDSIZE_LARGE,
               static_cast<curl_off_t>(request.body.size()));
  } else {
    set_option(curl, handle, CURLOPT_HTTPGET, 1L);
  }

  // At least a millisecond: libcurl reads 0 as "its own default".
  const auto connect_ms = std::max<long>(
      1, static_cast<long>(
             std::chrono::duration_cast<std::chrono::milliseconds>(request.timeout).count()));
  set_option(curl, handle, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  StallWatch watch{request.timeout};
  set_option(curl, handle, CURLOPT_NOPROGRESS, 0L);
  set_option(curl, handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set_option(curl, handle, CURLOPT_XFERINFODATA, &watch);

  Reception reception{&curl, handle, request.error_body, {}};
  set_option(curl, handle, CURLOPT_WRITEFUNCTION, &on_body);
  set_option(curl, handle, CURLOPT_WRITEDATA, &reception);

  const CURLcode code = curl.easy_perform(handle);
  long status = 0;
  curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (reception.skipped_error_body) {
    return ServiceAnswer{static_cast<int>(status), ""};
  }
  if (code != CURLE_OK) {
    throw HttpError(describe_failure(curl, code, error_buffer, watch.stalled, handle, request));
  }
  return ServiceAnswer{static_cast<int>(status), std::move(reception.body)};
}

}  // namespace zarvo

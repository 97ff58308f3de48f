#include "inference/curl_transport.h"

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "common/close_on_exec.h"
#include "inference/curl_library.h"
#include "inference/exchange.h"
#include "inference/proxy_environment.h"
#include "inference/system_proxy.h"

namespace zarvo {

namespace {

// What libcurl adds to a request on its own unless told to leave it out.
constexpr std::array<std::string_view, 3> kHeadersCurlAdds = {"Accept", "Expect", "Content-Type"};

using Clock = ExchangeClock;

// How long libcurl's own total time-out waits beyond the deadline that
// ProgressWatch keeps.
constexpr std::chrono::seconds kTotalTimeoutGrace{1};

struct EasyDeleter {
  const CurlLibrary* curl;
  void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct HeaderListDeleter {
  const CurlLibrary* curl;
  void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};
struct UrlDeleter {
  const CurlLibrary* curl;
  void operator()(CURLU* url) const { curl->url_cleanup(url); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Ends the exchange once neither upload nor download has moved for `limit`,
// or at `deadline`, the end of the whole exchange. libcurl's low-speed limit
// judges an average instead, and its total time-out runs on a clock of its
// own, so that its end could not be told from that of the connect time-out.
// A header line counts as movement too: libcurl's counters see only the
// body. libcurl calls on_progress on every arrival, and at least once a
// second.
struct ProgressWatch {
  Clock::duration limit;
  Clock::time_point deadline;
  Clock::time_point last_progress = Clock::now();
  curl_off_t downloaded = 0;
  curl_off_t uploaded = 0;
  enum class End { no, stalled, overdue } end = End::no;
};

int on_progress(void* data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& watch = *static_cast<ProgressWatch*>(data);
  const Clock::time_point now = Clock::now();
  if (downloaded != watch.downloaded || uploaded != watch.uploaded) {
    watch.downloaded = downloaded;
    watch.uploaded = uploaded;
    watch.last_progress = now;
  }
  // A call may come a while after a limit passed: the one passed first counts.
  const Clock::time_point stall_end = watch.last_progress + watch.limit;
  if (now < std::min(stall_end, watch.deadline)) {
    return 0;
  }
  watch.end =
      stall_end <= watch.deadline ? ProgressWatch::End::stalled : ProgressWatch::End::overdue;
  return 1;  // aborts the transfer
}

// Why the body of an answer was not read to its end.
enum class Cut { no, redirect, error_body, too_large };

// One answer as it arrives: its Location and as much of its body as is of use.
struct Reception {
  const CurlLibrary* curl;
  CURL* easy;
  ProgressWatch* watch;
  size_t max_body;
  size_t max_error_body;
  std::string location;     // the first Location header of the answer, trimmed
  std::string retry_after;  // the first Retry-After header of the answer, trimmed
  std::string body;
  Cut cut = Cut::no;

  long status() const {
    long status = 0;
    curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  bool redirects() const { return is_redirect_status(status()) && !location.empty(); }
};

// The value of a header line that begins with `name` (the colon included),
// trimmed; empty for a line of another header.
std::string header_value(std::string_view line, std::string_view name) {
  if (!starts_with_ignoring_case(line, name)) {
    return {};
  }
  const std::string_view value = line.substr(name.size());
  const size_t first = value.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return std::string(value.substr(first, value.find_last_not_of(" \t\r\n") + 1 - first));
}

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto& reception = *static_cast<Reception*>(user);
  reception.watch->last_progress = Clock::now();
  const std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // An interim answer's headers end here.
    reception.location.clear();
    reception.retry_after.clear();
  } else if (reception.location.empty()) {
    reception.location = header_value(line, "Location:");
  }
  if (reception.retry_after.empty()) {
    reception.retry_after = header_value(line, "Retry-After:");
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& reception = *static_cast<Reception*>(user);
  const size_t length = size * count;
  if (reception.redirects()) {
    reception.cut = Cut::redirect;  // the next hop's answer is what counts
    return 0;                       // stops the transfer with the body unread
  }
  const bool success = is_success_status(reception.status());
  const size_t limit = success ? reception.max_body : reception.max_error_body;
  const size_t room = limit - std::min(limit, reception.body.size());
  if (length > room) {
    if (success) {
      reception.cut = Cut::too_large;
    } else {
      reception.body.append(data, room);
      reception.cut = Cut::error_body;
    }
    return 0;
  }
  reception.body.append(data, length);
  return length;
}

// Opens every socket of the exchange close-on-exec, so that no program the
// agent starts holds a connection to the service open. libcurl 7.88, as
// Debian 12 ships it, leaves the flag unset.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
#ifdef SOCK_CLOEXEC
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
#else
  const int fd = ::socket(address->family, address->socktype, address->protocol);
  if (fd >= 0 && !set_close_on_exec(fd)) {
    ::close(fd);
    return CURL_SOCKET_BAD;
  }
  return fd;
#endif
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
    append_line(curl, list,
                is_blank(header.value) ? header.name + ";" : header.name + ": " + header.value);
  }
  for (std::string_view added : kHeadersCurlAdds) {
    const bool given = std::any_of(headers.begin(), headers.end(), [&](const HttpHeader& header) {
      return equal_ignoring_case(header.name, added);
    });
    if (!given) {
      append_line(curl, list, std::string(added) + ":");
    }
  }
  return list;
}

// An address as libcurl reads it, or a null handle when it cannot.
UrlHandle parsed_url(const CurlLibrary& curl, const std::string& url) {
  UrlHandle parsed(curl.url(), UrlDeleter{&curl});
  if (parsed && curl.url_set(parsed.get(), CURLUPART_URL, url.c_str(),
                             CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE) != CURLUE_OK) {
    parsed.reset();
  }
  return parsed;
}

std::optional<std::string> url_part(const CurlLibrary& curl, CURLU* url, CURLUPart part,
                                    unsigned int flags) {
  char* text = nullptr;
  if (curl.url_get(url, part, &text, flags) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string copy = text;
  curl.free(text);
  return copy;
}

// The origin of an absolute address, or std::nullopt when libcurl cannot
// read the address.
std::optional<Origin> origin_of(const CurlLibrary& curl, const std::string& url) {
  const UrlHandle parsed = parsed_url(curl, url);
  if (!parsed) {
    return std::nullopt;
  }
  std::optional<std::string> scheme = url_part(curl, parsed.get(), CURLUPART_SCHEME, 0);
  std::optional<std::string> host = url_part(curl, parsed.get(), CURLUPART_HOST, 0);
  std::optional<std::string> port =
      url_part(curl, parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  if (!scheme || !host || !port) {
    return std::nullopt;
  }
  return Origin{ascii_lower(*scheme), ascii_lower(*host), std::move(*port)};
}

// The absolute address that the Location `location` of an answer to `base`
// names, as a browser reads it, or std::nullopt when it names none.
std::optional<std::string> resolve_location(const CurlLibrary& curl, const std::string& base,
                                            const std::string& location) {
  const UrlHandle url = parsed_url(curl, base);
  if (!url ||
      curl.url_set(url.get(), CURLUPART_URL, location.c_str(),
                   CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE) != CURLUE_OK) {
    return std::nullopt;
  }
  return url_part(curl, url.get(), CURLUPART_URL, 0);
}

std::string effective_url(const CurlLibrary& curl, CURL* easy, const std::string& requested) {
  char* url = nullptr;
  if (curl.easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url) == CURLE_OK && url != nullptr) {
    return url;
  }
  return requested;
}

std::string describe_failure(const CurlLibrary& curl, CURLcode code, const char* error_buffer,
                             const ProgressWatch& watch, CURL* easy, const Hop& hop,
                             const ExchangeLimits& limits) {
  const bool aborted = code == CURLE_ABORTED_BY_CALLBACK;
  // libcurl's own total time-out, a second after the deadline, only backs the
  // watch up.
  if ((aborted && watch.end == ProgressWatch::End::overdue) ||
      (code == CURLE_OPERATION_TIMEDOUT && Clock::now() >= limits.deadline)) {
    return total_timeout_description(limits, effective_url(curl, easy, hop.url));
  }
  if (code == CURLE_OPERATION_TIMEDOUT || (aborted && watch.end == ProgressWatch::End::stalled)) {
    return stall_timeout_description(limits, effective_url(curl, easy, hop.url));
  }
  if (error_buffer[0] != '\0') {
    return error_buffer;
  }
  return curl.easy_strerror(code);
}

// At least a millisecond: libcurl reads 0 as "no limit" or "its own default".
long whole_milliseconds(std::chrono::duration<double> span) {
  return std::max(1L, static_cast<long>(std::ceil(capped(span).count() * 1000)));
}

std::optional<std::string> environment_variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The system's proxy (macOS's network settings) for a hop whose proxy the
// environment's variables, which libcurl reads itself, leave to the system.
std::optional<std::string> system_proxy_for(const CurlLibrary& curl, const std::string& url) {
  const std::optional<Origin> origin = origin_of(curl, url);
  if (!origin) {
    return std::nullopt;
  }
  std::optional<std::string> proxy = system_proxy(origin->scheme, origin->host);
  if (!proxy) {
    return std::nullopt;
  }
  try {
    if (environment_proxy(origin->scheme, origin->host, &environment_variable).kind !=
        ProxyChoice::Kind::system) {
      return std::nullopt;
    }
  } catch (const HttpError&) {
    return std::nullopt;  // a proxy of a kind that libcurl takes and WinHTTP does not
  }
  return proxy;
}

// Sends one hop on a new easy handle, without following a redirect.
HopAnswer send_hop(const CurlLibrary& curl, const Hop& hop, const ExchangeLimits& limits) {
  const std::chrono::duration<double> left = limits.deadline - Clock::now();
  HeaderList headers = header_list(curl, hop.headers);
  EasyHandle easy(curl.easy_init(), EasyDeleter{&curl});
  if (!easy) {
    throw HttpError("cannot set up the HTTP request: libcurl failed to start");
  }
  CURL* handle = easy.get();

  char error_buffer[CURL_ERROR_SIZE] = {};
  set_option(curl, handle, CURLOPT_ERRORBUFFER, error_buffer);
  set_option(curl, handle, CURLOPT_NOSIGNAL, 1L);
  set_option(curl, handle, CURLOPT_URL, hop.url.c_str());
  set_option(curl, handle, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as written
  const std::optional<std::string> proxy = system_proxy_for(curl, hop.url);
  if (proxy) {
    set_option(curl, handle, CURLOPT_PROXY, proxy->c_str());
  }
  set_option(curl, handle, CURLOPT_PROTOCOLS_STR, limits.secure ? "https" : "http,https");
  set_option(curl, handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set_option(curl, handle, CURLOPT_FRESH_CONNECT, 1L);
  set_option(curl, handle, CURLOPT_FORBID_REUSE, 1L);
  set_option(curl, handle, CURLOPT_SSL_VERIFYPEER, 1L);
  set_option(curl, handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // perform follows redirects itself, to choose the headers of each hop.
  set_option(curl, handle, CURLOPT_FOLLOWLOCATION, 0L);
  set_option(curl, handle, CURLOPT_HTTPHEADER, headers.get());
  set_option(curl, handle, CURLOPT_OPENSOCKETFUNCTION, &open_socket);

  if (hop.method == HttpMethod::post) {
    set_option(curl, handle, CURLOPT_POST, 1L);
    set_option(curl, handle, CURLOPT_POSTFIELDS, hop.body.data());
    set_option(curl, handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.body.size()));
  } else {
    set_option(curl, handle, CURLOPT_HTTPGET, 1L);
  }

  set_option(curl, handle, CURLOPT_CONNECTTIMEOUT_MS, whole_milliseconds(limits.timeout));
  set_option(curl, handle, CURLOPT_TIMEOUT_MS, whole_milliseconds(left + kTotalTimeoutGrace));
  ProgressWatch watch{std::chrono::duration_cast<Clock::duration>(capped(limits.timeout)),
                      limits.deadline};
  set_option(curl, handle, CURLOPT_NOPROGRESS, 0L);
  set_option(curl, handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
  set_option(curl, handle, CURLOPT_XFERINFODATA, &watch);

  Reception reception{&curl, handle, &watch, limits.max_body, limits.max_error_body, {}, {}, {}};
  set_option(curl, handle, CURLOPT_HEADERFUNCTION, &on_header_line);
  set_option(curl, handle, CURLOPT_HEADERDATA, &reception);
  set_option(curl, handle, CURLOPT_WRITEFUNCTION, &on_body);
  set_option(curl, handle, CURLOPT_WRITEDATA, &reception);

  const CURLcode code = curl.easy_perform(handle);
  if (reception.cut == Cut::too_large) {
    throw HttpError(too_large_description(limits.max_body));
  }
  if (code != CURLE_OK && reception.cut == Cut::no) {
    throw HttpError(describe_failure(curl, code, error_buffer, watch, handle, hop, limits));
  }
  HopAnswer result{{static_cast<int>(reception.status()), std::move(reception.body),
                    std::move(reception.retry_after)},
                   {}};
  if (reception.redirects()) {
    result.location = std::move(reception.location);
  }
  return result;
}

// Addresses as libcurl reads them. The exchange asks only after its first
// hop, so by then `curl` is loaded.
class CurlAddresses final : public AddressReader {
 public:
  explicit CurlAddresses(const CurlLibrary* const& curl) : m_curl(curl) {}
  std::optional<std::string> resolve(const std::string& base,
                                     const std::string& location) const override {
    return resolve_location(*m_curl, base, location);
  }
  std::optional<Origin> origin(const std::string& url) const override {
    return origin_of(*m_curl, url);
  }

 private:
  const CurlLibrary* const& m_curl;
};

}  // namespace

ServiceAnswer CurlTransport::perform(const ServiceRequest& request) {
  // libcurl is loaded once perform_exchange has found the request fit to send.
  const CurlLibrary* curl = nullptr;
  return perform_exchange(request, CurlAddresses(curl),
                          [&](const Hop& hop, const ExchangeLimits& limits) {
                            if (curl == nullptr) {
                              curl = &curl_library();
                            }
                            return send_hop(*curl, hop, limits);
                          });
}

}  // namespace zarvo

/*
 * Sends one service request as a chain of hops, each with a WinHTTP session, connection and
 * request of its own. perform gives perform_exchange an address reader and a function that runs a
 * fresh HopExchange for a hop; a redirect goes back to perform_exchange as a location rather than
 * being followed here. Within a hop the URL is split first, since the proxy choice, the connection
 * and the error texts all need its parts; then come options, sending, status, headers and body.
 * The time left is worked out again as the hop proceeds, and a WinHTTP call the hop cannot do
 * without ends in an HttpError.
 */
#include "inference/winhttp_transport.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "inference/exchange.h"
#include "inference/proxy_environment.h"

namespace zarvo {

namespace {

using Clock = ExchangeClock;

// Sole owner of a WinHTTP handle, closed on every way out of a scope, exceptions included. Null
// stands for a call that failed and is not closed. Assignment is deleted, so an owned handle
// cannot be overwritten without being closed.
class InternetHandle {
 public:
  explicit InternetHandle(HINTERNET handle) : m_handle(handle) {}
  ~InternetHandle() {
    if (m_handle != nullptr) {
      WinHttpCloseHandle(m_handle);
    }
  }
  // Emptying the source leaves one owner, so the handle is closed once when open_session hands its
  // session to send.
  InternetHandle(InternetHandle&& other) noexcept : m_handle(other.m_handle) {
    other.m_handle = nullptr;
  }
  InternetHandle(const InternetHandle&) = delete;
  InternetHandle& operator=(const InternetHandle&) = delete;
  InternetHandle& operator=(InternetHandle&&) = delete;
  HINTERNET get() const { return m_handle; }
  explicit operator bool() const { return m_handle != nullptr; }

 private:
  HINTERNET m_handle;
};

// UTF-8 to UTF-16 in two calls: the first only measures, the second fills. The length is given
// explicitly, so no terminator is counted or written and the string has exactly the converted
// size. Empty text returns early because the API rejects a length of 0.
std::wstring widen(std::string_view utf8) {
  if (utf8.empty()) {
    return {};
  }
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // A failed measurement gives 0, and the string is then empty.
  std::wstring wide(static_cast<size_t>(std::max(size, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
  return wide;
}

// The reverse of widen, with the same measure-then-fill pattern.
std::string narrow(std::wstring_view wide) {
  if (wide.empty()) {
    return {};
  }
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(std::max(size, 0)), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), size,
                      nullptr, nullptr);
  return text;
}

// Each byte as the character of the same number, as Latin-1 reads it.
std::wstring latin1_wide(std::string_view bytes) {
  std::wstring wide;
  wide.reserve(bytes.size());
  for (char byte : bytes) {
    // The step through unsigned char matters where char is signed: byte 0xE9 must become 0x00E9,
    // while a direct cast would extend the sign to 0xFFE9.
    wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(byte)));
  }
  return wide;
}

// Returns nullopt for a variable that is not set. One that is set but empty measures 1, its
// terminator, and comes back as an empty string.
std::optional<std::string> environment_variable(const char* name) {
  const std::wstring wide_name = widen(name);
  const DWORD size = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), size);
  // The measuring call counts the terminator and the filling call does not: "abc" gives size 4,
  // then length 3, and the resize drops the extra character. The minimum keeps the resize within
  // the buffer.
  value.resize(std::min<DWORD>(length, size));
  return narrow(value);
}

// What WinHTTP's error codes mean, in the words of the program; the system's
// message for any other.
std::string error_text(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
      return "timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "the host name could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "the connection could not be made";
    case ERROR_WINHTTP_CONNECTION_ERROR:
      return "the connection was reset or closed abnormally";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the answer is not valid HTTP";
    case ERROR_WINHTTP_INVALID_URL:
      return "the address is not valid";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
      return "the address's scheme is not http or https";
    case ERROR_WINHTTP_SECURE_FAILURE:
      return "the server's certificate failed the check";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "the TLS connection failed";
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return "the server asks for a client certificate";
    case ERROR_WINHTTP_HEADER_SIZE_OVERFLOW:
      return "the head of the answer is too large";
    case ERROR_NOT_ENOUGH_MEMORY:
      return "out of memory";
    default:
      break;
  }
  // With both source flags, the message table of winhttp.dll is searched before the system's.
  // Inserts are ignored because no arguments are passed for them.
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_FROM_HMODULE |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  std::string text;
  if (length != 0 && message != nullptr) {
    // The system allocated this buffer, so it is copied first and then released with LocalFree.
    text = narrow(std::wstring_view(message, length));
    LocalFree(message);
  }
  // System messages end in a full stop and a line break, which would split the sentence the text
  // is put into: callers add "(WinHTTP error N)" right after it.
  while (!text.empty() &&
         (text.back() == '.' || text.back() == ' ' || text.back() == '\r' || text.back() == '\n')) {
    text.pop_back();
  }
  return text.empty() ? "a failure" : text;
}

// The failures of a certificate check, as WinHTTP reports them to the
// request's status callback.
std::string certificate_failure_text(DWORD flags) {
  std::string text;
  // Several flags can be set at once, and their texts are joined with commas: an unknown issuer
  // and a bad date give "its issuer is not trusted, it has expired or is not valid yet". No known
  // flag gives an empty text, which fail takes as the sign to use error_text instead.
  const auto add = [&](DWORD flag, std::string_view words) {
    if ((flags & flag) != 0) {
      text += text.empty() ? "" : ", ";
      text += words;
    }
  };
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "its issuer is not trusted");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "it does not name the host");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "it has expired or is not valid yet");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "it has been revoked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "its revocation could not be checked");
  add(WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "it is not valid");
  add(WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the TLS channel failed");
  return text;
}

// WINHTTP_EXTENDED_HEADER with its narrow members: the name and the value as
// the bytes that go on the wire.
struct ExtendedHeader {
  const char* name;
  const char* value;
};
using AddHeadersEx = DWORD(WINAPI*)(HINTERNET request, DWORD modifiers, ULONGLONG flags,
                                    ULONGLONG extra, DWORD count, ExtendedHeader* headers);

// WinHttpAddRequestHeadersEx, where this WinHTTP has it (Windows 10 2004 and
// later; Wine 8 has not), else nullptr.
AddHeadersEx add_headers_ex() {
  // Looked up once, on first use; the initialization of a local static is thread-safe, so
  // concurrent exchanges share the result. The function is found by name at run time because a
  // direct import would keep the program from starting where winhttp.dll lacks it.
  static const AddHeadersEx function = [] {
    const HMODULE winhttp = GetModuleHandleW(L"winhttp.dll");
    return winhttp == nullptr ? nullptr
                              : reinterpret_cast<AddHeadersEx>(reinterpret_cast<void*>(
                                    GetProcAddress(winhttp, "WinHttpAddRequestHeadersEx")));
  }();
  return function;
}

// An address as WinHTTP reads it.
struct Address {
  std::string scheme;  // lower case
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring target;  // path and query: what the request line names
};

// Splits a URL, or returns nullopt when WinHTTP cannot read it or it has no host. The scheme may
// be anything WinHTTP accepts; send checks for http and https itself.
std::optional<Address> cracked(const std::string& url) {
  const std::wstring wide = widen(url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof(parts);
  // A length of -1 with a null pointer asks for a pointer into `wide` instead of a copy. The
  // pieces are not terminated, so each is taken with its length, and `wide` has to live until they
  // are copied.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts) ||
      parts.dwHostNameLength == 0) {
    return std::nullopt;
  }
  Address address;
  address.scheme = ascii_lower(narrow(std::wstring_view(parts.lpszScheme, parts.dwSchemeLength)));
  address.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  // WinHTTP fills in the scheme's default port when the URL names none, so an https URL with and
  // without ":443" has the same origin.
  address.port = parts.nPort;
  address.target.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  // The extra part holds the query and the fragment, and a fragment is not sent to a server:
  // "/v1/chat" with "?x=1#top" gives the target "/v1/chat?x=1". Without a '#', find returns npos
  // and the whole part is kept.
  address.target.append(extra.substr(0, extra.find(L'#')));
  // A URL may have a query but no path. Its target "?x=1" becomes "/?x=1", as a request line needs
  // a path that starts with a slash.
  if (address.target.empty() || address.target.front() != L'/') {
    address.target.insert(0, L"/");
  }
  return address;
}

class WinHttpAddresses final : public AddressReader {
 public:
  std::optional<std::string> resolve(const std::string& base,
                                     const std::string& location) const override {
    return resolve_reference(base, location);
  }
  // Scheme and host are lower-cased here because neither depends on case; otherwise two spellings
  // of one host would count as different origins.
  std::optional<Origin> origin(const std::string& url) const override {
    const std::optional<Address> address = cracked(url);
    if (!address) {
      return std::nullopt;
    }
    return Origin{address->scheme, ascii_lower(narrow(address->host)),
                  std::to_string(address->port)};
  }
};

// At least a millisecond, at most what an int holds: WinHTTP reads 0 and
// negative values as "no limit".
int whole_milliseconds(std::chrono::duration<double> span) {
  // Rounding up keeps a short remainder from becoming 0: 0.0004 s is 0.4 ms and gives 1, while 2.5
  // s gives 2500. The clamp works on doubles, before the cast, because converting a double beyond
  // the range of int is undefined.
  const double milliseconds = std::ceil(capped(span).count() * 1000);
  return static_cast<int>(std::clamp(milliseconds, 1.0, static_cast<double>(INT_MAX)));
}

// One hop on a session, a connection and a request of its own.
class HopExchange {
 public:
  // Keeps references only, so the hop and the limits must outlive the object. One object serves
  // one send.
  HopExchange(const Hop& hop, const ExchangeLimits& limits) : m_hop(hop), m_limits(limits) {}

  HopAnswer send() {
    const std::optional<Address> address = cracked(m_hop.url);
    if (!address || (address->scheme != "http" && address->scheme != "https")) {
      throw HttpError(fmt::format("cannot read the address {}", m_hop.url));
    }
    // fail reads the address through this pointer, so it is set before the first call that can
    // reach fail. It points at a local of send and is valid only until send returns.
    m_address = &*address;
    // Session, connection and request are declared in this order so that they close in reverse,
    // each child before its parent.
    const InternetHandle session = open_session(*address);
    const InternetHandle connection(
        WinHttpConnect(session.get(), address->host.c_str(), address->port, 0));
    if (!connection) {
      fail(GetLastError(), "cannot connect to");
    }
    const bool secure = address->scheme == "https";
    const InternetHandle request(
        WinHttpOpenRequest(connection.get(), m_hop.method == HttpMethod::post ? L"POST" : L"GET",
                           address->target.c_str(), nullptr, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (!request) {
      fail(GetLastError(), "cannot set up the request to");
    }
    set_up(request.get());

    // WinHTTP bounds the wait for the whole head of the answer (Wine's only
    // that, not each wait for its bytes): it has the time-out, or what is left
    // of the exchange when that is less.
    set_option(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, wait_milliseconds());
    // WinHTTP takes lengths as DWORD. Without this check a body of 4294967296 bytes would be cast
    // to a length of 0 and go out empty.
    if (m_hop.body.size() > MAXDWORD) {
      throw HttpError("cannot set up the HTTP request: the body is too large");
    }
    const DWORD size = static_cast<DWORD>(m_hop.body.size());
    const bool post = m_hop.method == HttpMethod::post;
    // The data goes along with the head in one call, so both lengths are the same. WinHTTP only
    // reads the buffer, which makes the const_cast harmless. The last argument is the context that
    // on_status gets back, and `this` stays valid because the request handle closes before send
    // returns.
    if (!WinHttpSendRequest(
            request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0,
            post && size > 0 ? const_cast<char*>(m_hop.body.data()) : WINHTTP_NO_REQUEST_DATA,
            post ? size : 0, post ? size : 0, reinterpret_cast<DWORD_PTR>(this))) {
      fail(GetLastError(), "sending the request to");
    }
    // Connecting and sending have used up part of the exchange, so the wait is computed again
    // rather than taken from the session.
    set_option(request.get(), WINHTTP_OPTION_RECEIVE_TIMEOUT, wait_milliseconds());
    if (!WinHttpReceiveResponse(request.get(), nullptr)) {
      fail(GetLastError(), "receiving the answer from");
    }
    HopAnswer answer;
    answer.answer.status = status(request.get());
    // A redirect status with no Location, or a blank one, leads nowhere and is handled below as
    // the final answer, body included.
    if (is_redirect_status(answer.answer.status)) {
      std::string location = trimmed(header(request.get(), WINHTTP_QUERY_LOCATION));
      if (!location.empty()) {
        answer.location = std::move(location);
        return answer;  // the next hop's answer is what counts: this body stays unread
      }
    }
    answer.answer.body = body(request.get(), is_success_status(answer.answer.status));
    answer.answer.retry_after = trimmed(header(request.get(), WINHTTP_QUERY_RETRY_AFTER));
    return answer;
  }

 private:
  // Opens the session with the proxy that the environment or the system gives for this scheme and
  // host. The host is passed without its port.
  InternetHandle open_session(const Address& address) {
    const ProxyChoice proxy =
        environment_proxy(address.scheme, narrow(address.host), &environment_variable);
    // No agent: the User-Agent is one of the request's headers.
    HINTERNET session = nullptr;
    switch (proxy.kind) {
      case ProxyChoice::Kind::system:
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
        if (session == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
          // Before Windows 8.1: the settings of WinHTTP's own configuration.
          session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0);
        }
        break;
      case ProxyChoice::Kind::direct:
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
        break;
      case ProxyChoice::Kind::named: {
        const std::wstring server = widen(proxy.server);
        session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                              WINHTTP_NO_PROXY_BYPASS, 0);
        break;
      }
    }
    if (session == nullptr) {
      throw HttpError(fmt::format("cannot set up the HTTP request: {} (WinHTTP error {})",
                                  error_text(GetLastError()), GetLastError()));
    }
    // Owned before the next calls, as both wait_milliseconds and fail can throw and the session
    // would otherwise stay open.
    InternetHandle handle(session);
    const int wait = wait_milliseconds();
    // The four values bound resolving, connecting, sending and receiving, in that order. The
    // connection and the request inherit them from the session, unless an option set later
    // replaces one.
    if (!WinHttpSetTimeouts(session, wait, wait, wait, wait)) {
      fail(GetLastError(), "cannot set up the request to");
    }
    return handle;
  }

  // The time-out, or what is left of the exchange when that is less, for
  // the next wait; notes which of the two it is.
  int wait_milliseconds() {
    // With a time-out of 60 s and 12.3 s left, the wait is 12300 ms and the flag is set, so a
    // timeout is reported as the end of the whole exchange. With 100 s left the wait is 60000 ms
    // and the flag is clear, so it is reported as a stall. When nothing is left, the exchange ends
    // here without another wait.
    const std::chrono::duration<double> left = m_limits.deadline - Clock::now();
    if (left <= std::chrono::duration<double>::zero()) {
      throw HttpError(total_timeout_description(m_limits, m_hop.url));
    }
    m_wait_ends_exchange = left < m_limits.timeout;
    return whole_milliseconds(std::min(left, m_limits.timeout));
  }

  // For options that WinHTTP takes as a DWORD.
  void set_option(HINTERNET handle, DWORD option, DWORD value) {
    if (!WinHttpSetOption(handle, option, &value, sizeof(value))) {
      fail(GetLastError(), "cannot set up the request to");
    }
  }

  // WinHTTP's error code says only that the secure connection failed; the reasons come as flags
  // through this callback, before the failing call returns on this synchronous session. They are
  // stored for fail to put into words. The context is 0 for a notification that arrives before the
  // request has been given one.
  static void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, void* information,
                                 DWORD length) {
    if (status == WINHTTP_CALLBACK_STATUS_SECURE_FAILURE && context != 0 &&
        information != nullptr && length >= sizeof(DWORD)) {
      reinterpret_cast<HopExchange*>(context)->m_certificate_failures =
          *static_cast<const DWORD*>(information);
    }
  }

  // Prepares the request handle. All of it has to happen before WinHttpSendRequest, since the head
  // goes out with that call.
  void set_up(HINTERNET request) {
    // perform_exchange follows redirects itself, to choose the headers of each hop.
    set_option(request, WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER);
    set_option(request, WINHTTP_OPTION_DISABLE_FEATURE,
               WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_KEEP_ALIVE);
    WinHttpSetStatusCallback(request, &on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    if (const AddHeadersEx add = add_headers_ex(); add != nullptr) {
      std::vector<ExtendedHeader> headers;
      for (const HttpHeader& header : m_hop.headers) {
        // The entries point into the strings of m_hop.headers, which stay unchanged during the
        // call.
        headers.push_back({header.name.c_str(), header.value.c_str()});
      }
      // This function returns its error code instead of setting the last error, so the code goes
      // to fail directly.
      const DWORD code = headers.empty() ? ERROR_SUCCESS
                                         : add(request, WINHTTP_ADDREQ_FLAG_ADD, 0, 0,
                                               static_cast<DWORD>(headers.size()), headers.data());
      if (code != ERROR_SUCCESS) {
        fail(code, "cannot set up the request to");
      }
      return;
    }
    // The older function takes all headers as one wide block, one line each, ended by a carriage
    // return and line feed.
    std::wstring lines;
    for (const HttpHeader& header : m_hop.headers) {
      lines += latin1_wide(header.name) + L": " + latin1_wide(header.value) + L"\r\n";
    }
    if (!lines.empty() &&
        !WinHttpAddRequestHeaders(request, lines.c_str(), static_cast<DWORD>(lines.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD)) {
      fail(GetLastError(), "cannot set up the request to");
    }
  }

  // The number flag makes WinHTTP convert the status itself and write a DWORD instead of text. An
  // answer without a readable status is an error, unlike a missing optional header.
  int status(HINTERNET request) {
    DWORD status = 0;
    DWORD size = sizeof(status);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      fail(GetLastError(), "reading the answer from");
    }
    return static_cast<int>(status);
  }

  static std::string trimmed(const std::string& value) {
    const size_t first = value.find_first_not_of(" \t");
    if (first == std::string::npos) {
      return {};
    }
    // For " 120 \r\n" the first kept character is at 1 and the last at 3, so the length is 3 + 1 -
    // 1 = 3 and the result is "120".
    return value.substr(first, value.find_last_not_of(" \t\r\n") + 1 - first);
  }

  // The first header of the kind `query`, empty when there is none.
  static std::string header(HINTERNET request, DWORD query) {
    DWORD size = 0;
    WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                        &size, WINHTTP_NO_HEADER_INDEX);
    // Asking without a buffer is expected to fail with this code and the needed size in bytes. Any
    // other outcome, such as a missing header, gives an empty string, because the callers treat
    // these headers as optional.
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) {
      return {};
    }
    std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
    if (!WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
      return {};
    }
    // On success the size is in bytes and leaves out the terminator, so this cuts the string to
    // the header's own characters.
    value.resize(size / sizeof(wchar_t));
    return narrow(value);
  }

  // As much of the body as ServiceRequest allows: a success body longer than
  // max_body fails, an error body is cut at max_error_body.
  std::string body(HINTERNET request, bool success) {
    const size_t limit = success ? m_limits.max_body : m_limits.max_error_body;
    std::string body;
    char buffer[16 * 1024];
    // An error body stops at its limit without failing, and a limit of 0 reads nothing. A success
    // body is read until WinHTTP reports its end with 0 bytes.
    while (success || body.size() < limit) {
      // Set before each read, so a server that sends a little at a time cannot renew the full
      // time-out past the deadline: once that has passed, wait_milliseconds throws.
      set_option(request, WINHTTP_OPTION_RECEIVE_TIMEOUT, wait_milliseconds());
      // One byte past a success limit tells a body that is too long.
      const size_t room = success ? limit - std::min(limit, body.size()) + 1 : limit - body.size();
      DWORD read = 0;
      if (!WinHttpReadData(request, buffer, static_cast<DWORD>(std::min(room, sizeof(buffer))),
                           &read)) {
        fail(GetLastError(), "receiving the answer from");
      }
      if (read == 0) {
        break;
      }
      body.append(buffer, read);
      if (success && body.size() > limit) {
        throw HttpError(too_large_description(limit));
      }
    }
    return body;
  }

  // Turns a WinHTTP error into an HttpError and never returns. The code is a parameter so that
  // callers read GetLastError right after the failed call, before the conversions here can change
  // it.
  [[noreturn]] void fail(DWORD code, std::string_view doing) {
    const Address& address = *m_address;
    const std::string host = narrow(address.host);
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT:
      case WSAETIMEDOUT:  // Wine's, for a wait for data
        // The clock is checked as well as the flag because one call can contain several waits:
        // each may be shorter than the time that was left, yet together they can pass the
        // deadline.
        throw HttpError(m_wait_ends_exchange || Clock::now() >= m_limits.deadline
                            ? total_timeout_description(m_limits, m_hop.url)
                            : stall_timeout_description(m_limits, m_hop.url));
      case ERROR_WINHTTP_CANNOT_CONNECT:
        throw HttpError(fmt::format("cannot connect to {} port {}: {} (WinHTTP error {})", host,
                                    address.port, error_text(code), code));
      case ERROR_WINHTTP_NAME_NOT_RESOLVED:
        throw HttpError(
            fmt::format("cannot resolve the host name {} (WinHTTP error {})", host, code));
      case ERROR_WINHTTP_SECURE_FAILURE:
      case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      case ERROR_WINHTTP_SECURE_INVALID_CA:
      case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      case ERROR_WINHTTP_SECURE_INVALID_CERT: {
        // Uses the flags that on_status stored. They are 0 when the failure was not about the
        // certificate or no callback came, and the general text for the code is used then.
        const std::string certificate = certificate_failure_text(m_certificate_failures);
        throw HttpError(fmt::format(
            "the TLS connection to {} port {} failed: {} (WinHTTP error {})", host, address.port,
            certificate.empty() ? error_text(code) : "the server's certificate: " + certificate,
            code));
      }
      default:
        throw HttpError(
            fmt::format("{} {}: {} (WinHTTP error {})", doing, m_hop.url, error_text(code), code));
    }
  }

  const Hop& m_hop;
  const ExchangeLimits& m_limits;
  const Address* m_address = nullptr;
  bool m_wait_ends_exchange = false;  // the current wait ends with the exchange
  DWORD m_certificate_failures = 0;
};

}  // namespace

// Asks the same cached lookup as set_up, so the answer always matches the way header values are
// really sent.
bool winhttp_sends_header_bytes() { return add_headers_ex() != nullptr; }

ServiceAnswer WinHttpTransport::perform(const ServiceRequest& request) {
  // The address reader is a temporary that lives until perform_exchange returns, and each
  // HopExchange lives for one call of the lambda, so nothing carries over between hops or between
  // threads.
  return perform_exchange(
      request, WinHttpAddresses(),
      [](const Hop& hop, const ExchangeLimits& limits) { return HopExchange(hop, limits).send(); });
}

}  // namespace zarvo

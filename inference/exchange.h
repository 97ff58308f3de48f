// What every HTTPS transport of the program does the same way, whatever
// library moves the bytes: the rules of redirects (which are followed, where
// a header scoped to the request's origin may go), the limits of one
// exchange, and the descriptions of its failures. Platform-neutral; each
// transport supplies one hop (one request and its answer, never following a
// redirect) and its reading of addresses.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inference/http_transport.h"

namespace zarvo {

// An exchange follows at most this many redirects.
inline constexpr int kMaxRedirects = 10;

using ExchangeClock = std::chrono::steady_clock;

// Far beyond any time-out a caller gives; keeps the arithmetic of times finite.
inline constexpr std::chrono::duration<double> kLongestWait = std::chrono::hours(24 * 7);

// `span`, or kLongestWait when it is longer or not a number.
std::chrono::duration<double> capped(std::chrono::duration<double> span);

bool is_success_status(long status);

// The statuses that send the request elsewhere: 301, 302, 303, 307 and 308.
// 300 and 305 are left to the caller as they are: neither names one place to
// go.
bool is_redirect_status(long status);

// The origin of an address: its scheme, host and port.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // in decimal; the scheme's own when the address gives none
  bool operator==(const Origin&) const = default;
};

// One request of the exchange: the first, or one that a redirect asked for.
struct Hop {
  HttpMethod method;
  std::string url;
  std::vector<HttpHeader> headers;
  std::string body;  // sent with HttpMethod::post only
};

// The answer to one hop: a final answer, or a redirect (a status for which
// is_redirect_status holds and a Location that is not empty) and its
// Location as the answer gave it, trimmed of blanks. The body of a redirect
// is not read.
struct HopAnswer {
  ServiceAnswer answer;
  std::optional<std::string> location;
};

// The limits of one exchange, all its hops together.
struct ExchangeLimits {
  std::chrono::duration<double> timeout;  // of connecting and of each wait for data
  std::chrono::duration<double> total;    // kTimeoutsPerExchange times timeout
  ExchangeClock::time_point deadline;     // the end of the whole exchange
  size_t max_body;
  size_t max_error_body;
  bool secure;  // began on https://, so every hop stays on it
};

// How a transport reads addresses.
class AddressReader {
 public:
  virtual ~AddressReader() = default;
  // The absolute address that the Location `location` of an answer to `base`
  // names, as a browser reads it, or std::nullopt when it names none.
  virtual std::optional<std::string> resolve(const std::string& base,
                                             const std::string& location) const = 0;
  // The origin of an absolute address, or std::nullopt when the transport
  // cannot read the address.
  virtual std::optional<Origin> origin(const std::string& url) const = 0;
};

// Sends one hop and waits for its answer, within `limits` (the hop starts
// with time left before the deadline). Throws HttpError.
using HopSender = std::function<HopAnswer(const Hop& hop, const ExchangeLimits& limits)>;

// The whole exchange of `request`: refuses an address that is not http:// or
// https:// and a header value that holds CR, LF or NUL before anything is
// sent, then sends hop after hop through `send_hop` until a final answer.
// Redirects: at most kMaxRedirects, to http:// and https:// addresses only,
// and to https:// only once the exchange began on https://. A 301, 302 or
// 303 turns a POST into a GET without body or Content-Type, as browsers do;
// 307 and 308 keep method and body. A header of HeaderScope::request_origin
// is left off from the first hop that leaves the origin of the request's
// address (an address `addresses` cannot read counts as another origin).
// Throws HttpError.
ServiceAnswer perform_exchange(const ServiceRequest& request, const AddressReader& addresses,
                               const HopSender& send_hop);

// The descriptions of the failures that every transport words alike.
// The time-out ran out waiting for `url` (connecting, or for data).
std::string stall_timeout_description(const ExchangeLimits& limits, std::string_view url);
// The whole exchange ran out of time while it was at `url`.
std::string total_timeout_description(const ExchangeLimits& limits, std::string_view url);
// A success body longer than `max_body`: "answer larger than 1 MiB".
std::string too_large_description(size_t max_body);

// The absolute address that the reference `reference` names relative to the
// absolute address `base`, by RFC 3986, section 5.2 (dot segments removed,
// the fragment dropped), or std::nullopt when `base` has no scheme and
// authority. Text is kept as it is: nothing is escaped or decoded. For a
// transport whose library has no such resolver.
std::optional<std::string> resolve_reference(std::string_view base, std::string_view reference);

}  // namespace zarvo

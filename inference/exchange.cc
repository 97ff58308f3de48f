/*
 * Carries one request through its redirects and hands each hop to a callback for sending.
 * perform_exchange checks the address and header values, fixes one deadline for the whole run and
 * loops: an answer without a location is returned, and any other goes through next_hop, which
 * builds the next request from the last one. Because the hop is changed in place, a header erased
 * after leaving the first origin cannot come back. resolve_reference works on text alone and can
 * serve as the core of an AddressReader.
 */
#include "inference/exchange.h"

#include <fmt/format.h>

#include <algorithm>

#include "common/ascii.h"

namespace zarvo {

namespace {

// Takes the largest unit that divides the size without a remainder, so nothing is rounded: 3072
// gives "3 KiB" and 1000 gives "1000 bytes". Zero divides evenly and gives "0 MiB".
std::string size_text(size_t bytes) {
  if (bytes % (size_t{1} << 20) == 0) {
    return fmt::format("{} MiB", bytes >> 20);
  }
  if (bytes % (size_t{1} << 10) == 0) {
    return fmt::format("{} KiB", bytes >> 10);
  }
  return fmt::format("{} bytes", bytes);
}

// A CR or LF would start a header of its own, and NUL cuts a C string.
void check_header_values(const std::vector<HttpHeader>& headers) {
  for (const HttpHeader& header : headers) {
    // The length 3 is given explicitly because a view made from the bare literal would end before
    // the NUL and search for CR and LF alone.
    if (header.value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      throw HttpError(fmt::format("the {} header value holds a line break or a NUL", header.name));
    }
  }
}

// The hop that a redirect answer with `status` and `location` asks for after
// `hop`.
Hop next_hop(const AddressReader& addresses, Hop hop, int status, const std::string& location,
             const ExchangeLimits& limits) {
  std::optional<std::string> target = addresses.resolve(hop.url, location);
  const std::optional<Origin> origin = target ? addresses.origin(*target) : std::nullopt;
  // The comparison is exact, so it relies on Origin::scheme being lower case. An address that
  // could not be resolved or read has no origin and is refused here as well.
  if (!origin || (origin->scheme != "https" && (limits.secure || origin->scheme != "http"))) {
    throw HttpError(fmt::format("refused a redirect to {}: only {} addresses are followed",
                                target.value_or(location),
                                limits.secure ? "https://" : "http:// and https://"));
  }
  if (hop.method == HttpMethod::post && (status == 301 || status == 302 || status == 303)) {
    hop.method = HttpMethod::get;
    hop.body.clear();
    std::erase_if(hop.headers, [](const HttpHeader& header) {
      return equal_ignoring_case(header.name, "Content-Type");
    });
  }
  // target holds a value here: without one, origin would be empty and the check above would have
  // thrown.
  hop.url = std::move(*target);
  return hop;
}

// The pieces of an address or reference (RFC 3986, section 3), fragment left out.
struct Reference {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

bool is_scheme(std::string_view text) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  return !text.empty() && letter(text[0]) && std::all_of(text.begin(), text.end(), [&](char c) {
    return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

Reference split_reference(std::string_view text) {
  Reference parts;
  // The fragment goes first, so that a ':', '/' or '?' inside it is not taken for a delimiter.
  text = text.substr(0, text.find('#'));
  // A colon behind the first '/' or '?' belongs to the path or query, so "/a:b" has no scheme
  // while "mailto:x@y" has one.
  if (const size_t colon = text.find(':'); colon != std::string_view::npos &&
                                           colon < text.find_first_of("/?") &&
                                           is_scheme(text.substr(0, colon))) {
    parts.scheme = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (text.starts_with("//")) {
    text.remove_prefix(2);
    const size_t end = std::min(text.find_first_of("/?"), text.size());
    parts.authority = text.substr(0, end);
    text.remove_prefix(end);
  }
  const size_t question = text.find('?');
  parts.path = text.substr(0, question);
  if (question != std::string_view::npos) {
    parts.query = text.substr(question + 1);
  }
  return parts;
}

// RFC 3986, section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
  // Moves segments from input to output, and every branch shortens input, so the loop ends. For
  // "/x/./y/../z" the output grows to "/x", then "/x/y", falls back to "/x" at "/../" and ends as
  // "/x/z".
  std::string output;
  while (!input.empty()) {
    if (input.starts_with("../")) {
      input.remove_prefix(3);
    } else if (input.starts_with("./")) {
      input.remove_prefix(2);
    } else if (input.starts_with("/./")) {
      input.remove_prefix(2);
    } else if (input == "/.") {
      input = "/";
    } else if (input.starts_with("/../") || input == "/..") {
      input = input.size() == 3 ? std::string_view("/") : input.substr(3);
      // On an empty output rfind gives npos and min turns that into 0, so a ".." above the root
      // takes nothing away.
      output.erase(std::min(output.size(), output.rfind('/')));
    } else if (input == "." || input == "..") {
      input = {};
    } else {
      // The search starts behind the segment's own leading '/'; from 0 it would find that slash,
      // move nothing and loop without end.
      const size_t end = std::min(input.find('/', 1), input.size());
      output.append(input.substr(0, end));
      input.remove_prefix(end);
    }
  }
  return output;
}

}  // namespace

std::chrono::duration<double> capped(std::chrono::duration<double> span) {
  // A comparison with NaN is false, so NaN yields the limit; the test turned round, span >
  // kLongestWait, would let it through.
  return span < kLongestWait ? span : kLongestWait;
}

bool is_success_status(long status) { return status >= 200 && status <= 299; }

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string stall_timeout_description(const ExchangeLimits& limits, std::string_view url) {
  return fmt::format("timed out after {:g} s waiting for {}", limits.timeout.count(), url);
}

std::string total_timeout_description(const ExchangeLimits& limits, std::string_view url) {
  return fmt::format("timed out after {:g} s in total receiving the answer from {}",
                     limits.total.count(), url);
}

std::string too_large_description(size_t max_body) {
  return fmt::format("answer larger than {}", size_text(max_body));
}

ServiceAnswer perform_exchange(const ServiceRequest& request, const AddressReader& addresses,
                               const HopSender& send_hop) {
  // A library could guess a scheme for an address without one.
  const bool secure = starts_with_ignoring_case(request.url, "https://");
  if (!secure && !starts_with_ignoring_case(request.url, "http://")) {
    throw HttpError(fmt::format("\"{}\" is not an http:// or https:// address", request.url));
  }
  check_header_values(request.headers);
  // The total stays uncapped for the messages, while the deadline uses the capped value, since
  // casting a huge or infinite count to the clock's ticks would overflow. A time-out of 5 s gives
  // 15 s here.
  const std::chrono::duration<double> total = request.timeout * kTimeoutsPerExchange;
  const ExchangeLimits limits{
      request.timeout,
      total,
      ExchangeClock::now() + std::chrono::duration_cast<ExchangeClock::duration>(capped(total)),
      request.max_body,
      request.max_error_body,
      secure};

  Hop hop{request.method, request.url, request.headers, request.body};
  std::optional<Origin> request_origin;
  bool left_origin = false;
  for (int redirects = 0;; ++redirects) {
    // Checked ahead of every hop, because a HopSender may count on time being left when it starts.
    if (ExchangeClock::now() >= limits.deadline) {
      throw HttpError(total_timeout_description(limits, hop.url));
    }
    HopAnswer answer = send_hop(hop, limits);
    if (!answer.location) {
      return std::move(answer.answer);
    }
    // Runs before the count is checked, so that the message about too many redirects can name the
    // resolved address.
    hop = next_hop(addresses, std::move(hop), answer.answer.status, *answer.location, limits);
    if (redirects == kMaxRedirects) {
      throw HttpError(
          fmt::format("more than {} redirects, the last to {}", kMaxRedirects, hop.url));
    }
    if (!left_origin) {
      if (!request_origin) {
        request_origin = addresses.origin(request.url);
      }
      // The first operand also covers two unreadable addresses, whose empty optionals would
      // compare equal.
      left_origin = !request_origin || addresses.origin(hop.url) != request_origin;
      if (left_origin) {
        std::erase_if(hop.headers, [](const HttpHeader& header) {
          return header.scope == HeaderScope::request_origin;
        });
      }
    }
  }
}

std::optional<std::string> resolve_reference(std::string_view base_text,
                                             std::string_view reference) {
  const Reference base = split_reference(base_text);
  if (!base.scheme || !base.authority) {
    return std::nullopt;
  }
  const Reference ref = split_reference(reference);
  std::string_view scheme = *base.scheme;
  std::string_view authority = *base.authority;
  std::string path;
  std::optional<std::string_view> query = ref.query;
  if (ref.scheme) {
    scheme = *ref.scheme;
    if (!ref.authority) {
      return std::nullopt;  // no host to go to
    }
    authority = *ref.authority;
    path = remove_dot_segments(ref.path);
  } else if (ref.authority) {
    authority = *ref.authority;
    path = remove_dot_segments(ref.path);
  } else if (ref.path.empty()) {
    path = base.path;
    if (!query) {
      query = base.query;
    }
  } else if (ref.path.starts_with('/')) {
    path = remove_dot_segments(ref.path);
  } else {
    std::string merged =
        base.path.empty() ? "/" : std::string(base.path.substr(0, base.path.rfind('/') + 1));
    merged.append(ref.path);
    path = remove_dot_segments(merged);
  }
  std::string url = fmt::format("{}://{}{}", scheme, authority, path);
  if (query) {
    url += '?';
    url += *query;
  }
  return url;
}

}  // namespace zarvo

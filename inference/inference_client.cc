#include "inference/inference_client.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "common/address_redaction.h"
#include "common/ascii.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "common/version.h"
#include "inference/header_values.h"
#include "inference/http_transport.h"
#include "inference/https_transport.h"
#include "inference/inference_payload.h"

namespace zarvo {

namespace {

constexpr size_t kDetailCodePoints = 200;
// Enough bytes for the detail: a code point takes at most four, and each
// malformed sequence, which becomes one U+FFFD, at most three.
constexpr size_t kDetailBytes = 4 * kDetailCodePoints;

bool is_success(int status) { return status >= 200 && status <= 299; }

std::string analysis_path(const Json& service) {
  const std::string name = service.is_text() ? service.as_text() : to_json_text(service);
  if (name == "voltmere") {
    return "/v1/voltmere/analyze";
  }
  if (name == "maintenance") {
    return "/v1/maintenance/analyze";
  }
  return "/v1/infer/" + name;
}

// A request with the headers every request carries. The address and the key
// are checked here, before any connection, so that their faults get words a
// user can act on; the key's description leaves the key out.
ServiceRequest new_request(HttpMethod method, std::string_view api_url, std::string_view path,
                           std::string_view api_key, std::chrono::duration<double> timeout) {
  if (api_url.empty()) {
    throw HttpError("no service address is set");
  }
  if (!starts_with_ignoring_case(api_url, "http://") &&
      !starts_with_ignoring_case(api_url, "https://")) {
    throw HttpError(
        fmt::format("the service address \"{}\" does not begin with http:// or https://", api_url));
  }
  std::optional<std::string> key = latin1_header_value(api_key);
  if (!key) {
    throw HttpError(
        "the API key cannot be sent as an HTTP header value (it holds a line break or a "
        "character outside Latin-1)");
  }
  ServiceRequest request;
  request.method = method;
  request.url = std::string(api_url) + std::string(path);
  request.headers = {{"X-API-Key", std::move(*key), HeaderScope::request_origin},
                     {"User-Agent", ZARVO_USER_AGENT}};
  request.timeout = timeout;
  return request;
}

Json decode_answer(std::string_view body) {
  try {
    return parse_json(body);
  } catch (const JsonParseError& failure) {
    throw HttpError(fmt::format("the service's answer is not JSON: {}", failure.what()));
  }
}

HttpTransport& process_transport() {
  // Never destroyed: a detached worker may still be inside a request at exit.
  static HttpTransport* const transport = make_https_transport().release();
  return *transport;
}

// The black-box tests' factor for the service's time-outs, so that a case
// that waits for one takes seconds: ZARVO_TEST_SERVICE_TIMEOUT_SCALE, read
// once, when it is set to a positive number; else 1.
double service_timeout_scale() {
  static const double scale = [] {
    const char* text = std::getenv("ZARVO_TEST_SERVICE_TIMEOUT_SCALE");
    const std::optional<double> factor = text ? parse_real_text(text) : std::nullopt;
    return factor && std::isfinite(*factor) && *factor > 0 ? *factor : 1.0;
  }();
  return scale;
}

}  // namespace

Json send_inference(HttpTransport& transport, std::string_view api_url, std::string_view api_key,
                    const Json& service, const JsonObject* newest_reading,
                    std::chrono::duration<double> timeout) {
  try {
    ServiceRequest request =
        new_request(HttpMethod::post, api_url, analysis_path(service), api_key, timeout);
    request.headers.insert(request.headers.begin(), {"Content-Type", "application/json"});
    request.body = to_json_text(analysis_payload(newest_reading));
    request.max_error_body = kDetailBytes;
    const ServiceAnswer response = transport.perform(request);
    if (is_success(response.status)) {
      return decode_answer(response.body);
    }
    std::string detail = first_code_points(decode_utf8_lossy(response.body), kDetailCodePoints);
    logger().error("API error {}: {}", response.status, detail);
    return JsonObject{{"error", response.status}, {"detail", std::move(detail)}};
  } catch (const std::exception& failure) {
    // Failure texts may quote an address with its password (the service's,
    // a proxy's): it is hidden before the text reaches the log or the state.
    std::string reason = redact_address_passwords(failure.what());
    logger().error("Request failed: {}", reason);
    return JsonObject{{"error", std::move(reason)}};
  }
}

Json prewarm(HttpTransport& transport, std::string_view api_url, std::string_view api_key,
             std::chrono::duration<double> timeout) {
  try {
    ServiceRequest request =
        new_request(HttpMethod::get, api_url, "/v1/compute/status", api_key, timeout);
    request.max_error_body = 0;  // the error answer's body is not read
    const ServiceAnswer response = transport.perform(request);
    if (!is_success(response.status)) {
      return JsonObject{
          {"error", fmt::format("the service answered with HTTP status {}", response.status)}};
    }
    return decode_answer(response.body);
  } catch (const std::exception& failure) {
    return JsonObject{{"error", redact_address_passwords(failure.what())}};
  }
}

Json send_inference(std::string_view api_url, std::string_view api_key, const Json& service,
                    const JsonObject* newest_reading, std::chrono::duration<double> timeout) {
  return send_inference(process_transport(), api_url, api_key, service, newest_reading,
                        timeout * service_timeout_scale());
}

Json prewarm(std::string_view api_url, std::string_view api_key,
             std::chrono::duration<double> timeout) {
  return prewarm(process_transport(), api_url, api_key, timeout * service_timeout_scale());
}

}  // namespace zarvo

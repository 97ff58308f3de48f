// The two requests to the hosted inference service: an analysis of the newest
// reading, and the status of the service's compute resources.
//
// Neither fails to its caller: each returns the service's decoded JSON
// answer, whatever its kind, or an error object, which callers tell by its
// member "error" (an answer object of the service with its own "error" looks
// the same). No description, log line or error object repeats the API key.
// Both block until they have a result and may run on any thread at once.
#pragma once

#include <chrono>
#include <string_view>

#include "common/json.h"

namespace zarvo {

class HttpTransport;

// Each bounds connecting and every wait for data, not the whole exchange.
inline constexpr std::chrono::seconds kDefaultAnalysisTimeout{30};
inline constexpr std::chrono::seconds kDefaultComputeStatusTimeout{10};

// Posts the numbers of `newest_reading` (see analysis_payload; nullptr, when
// there is no reading, posts {}) with the headers Content-Type, X-API-Key and
// User-Agent to `api_url` (the base address, without "/" at its end) +
// "/v1/voltmere/analyze" or "/v1/maintenance/analyze" for exactly those
// services, else "/v1/infer/" + the service, inserted as it is. A service
// that is not text (a hand-edited settings file can give one) is inserted as
// its JSON text, so 5 posts to "/v1/infer/5".
//
// An answer with a status outside 200..299 gives {"error": status, "detail":
// the first 200 code points of its body, read as UTF-8 with U+FFFD for
// malformed bytes} and logs "API error <status>: <detail>" at ERROR; any
// other failure (an unusable address or key, no connection, a time-out, an
// answer that is not JSON) gives {"error": description} and logs
// "Request failed: <description>" at ERROR.
Json send_inference(HttpTransport& transport, std::string_view api_url, std::string_view api_key,
                    const Json& service, const JsonObject* newest_reading,
                    std::chrono::duration<double> timeout = kDefaultAnalysisTimeout);

// Gets `api_url` + "/v1/compute/status" with the headers X-API-Key and
// User-Agent. Every failure, an error status included (its body is not
// read), gives {"error": description}. Logs nothing.
Json prewarm(HttpTransport& transport, std::string_view api_url, std::string_view api_key,
             std::chrono::duration<double> timeout = kDefaultComputeStatusTimeout);

// The same over the process-wide transport of the platform (make_https_transport),
// with the time-out multiplied by the environment variable
// ZARVO_TEST_SERVICE_TIMEOUT_SCALE when it holds a positive number (for the
// black-box tests, which would otherwise wait for the real time-outs).
Json send_inference(std::string_view api_url, std::string_view api_key, const Json& service,
                    const JsonObject* newest_reading,
                    std::chrono::duration<double> timeout = kDefaultAnalysisTimeout);
Json prewarm(std::string_view api_url, std::string_view api_key,
             std::chrono::duration<double> timeout = kDefaultComputeStatusTimeout);

}  // namespace zarvo

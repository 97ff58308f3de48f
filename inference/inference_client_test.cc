/*
 * Runs both requests of the client against a fake transport that keeps what it is given and
 * answers as the test tells it, so no network is involved. A test sets the fake's response or
 * failure before the call and reads its kept requests afterwards. A LogCapture made before the
 * call shows the lines logged. Results are mostly compared as whole values, so a surplus member in
 * an error object or a surplus log line fails a test as well.
 */
#include "inference/inference_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_text.h"
#include "common/log.h"
#include "common/testing/log_capture.h"
#include "inference/http_transport.h"

namespace zarvo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Has a path of its own, so the tests show that an endpoint is appended to that path and does not
// replace it.
constexpr std::string_view kBase = "https://api.example.test/base";

// Answers every request with `response`, or throws `failure` when set, and
// keeps the requests.
class FakeTransport : public HttpTransport {
 public:
  ServiceAnswer perform(const ServiceRequest& request) override {
    // Kept before the throw below, so an attempt that fails is counted too. The copy is needed
    // because the client's request is a local that ends with the call.
    requests.push_back(request);
    if (failure) {
      throw HttpError(*failure);
    }
    return response;
  }

  // A success with an empty object unless a test sets another, so tests that look only at the
  // requests need no set-up.
  ServiceAnswer response{200, "{}"};
  std::optional<std::string> failure;
  std::vector<ServiceRequest> requests;
};

using testing::LogCapture;

std::string repeat(std::string_view piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) {
    text += piece;
  }
  return text;
}

// Keeps the order of the headers, so ElementsAre checks the order as well as the text.
std::vector<std::string> header_lines(const ServiceRequest& request) {
  std::vector<std::string> lines;
  for (const HttpHeader& header : request.headers) {
    lines.push_back(header.name + ": " + header.value);
  }
  return lines;
}

TEST(SendInference, ChoosesTheEndpointByTheWholeServiceText) {
  struct Case {
    Json service;
    std::string path;
  };
  // "Voltmere" and " voltmere" are near misses: the name is compared without folding case or
  // trimming, so both fall through to /v1/infer/.
  const Case cases[] = {
      {"voltmere", "/v1/voltmere/analyze"},
      {"maintenance", "/v1/maintenance/analyze"},
      {"Voltmere", "/v1/infer/Voltmere"},
      {" voltmere", "/v1/infer/ voltmere"},
      {"vision-2", "/v1/infer/vision-2"},
      {"a b/c?d", "/v1/infer/a b/c?d"},  // inserted as it is
      {5, "/v1/infer/5"},                // not text: its JSON text
      {nullptr, "/v1/infer/null"},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    send_inference(transport, kBase, "key", c.service, nullptr);
    // An ASSERT, because the next line indexes the first request.
    ASSERT_EQ(transport.requests.size(), 1u) << to_json_text(c.service);
    EXPECT_EQ(transport.requests[0].url, std::string(kBase) + c.path) << to_json_text(c.service);
  }
}

TEST(InferenceClient, RequestsCarryTheirHeadersBodyAndDefaultTimeOut) {
  FakeTransport transport;
  // "_ts" must be missing from the body expected below, and the integer 512 must appear there as
  // 512.0.
  const JsonObject reading{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}, {"_ts", 1.5}};
  // The key is given as UTF-8, where its last character takes the two bytes C3 A9; the header must
  // hold the single Latin-1 byte E9.
  send_inference(transport, kBase, "cl\xC3\xA9", "voltmere", &reading);
  prewarm(transport, kBase, "cl\xC3\xA9");
  ASSERT_EQ(transport.requests.size(), 2u);

  const ServiceRequest& analysis = transport.requests[0];
  EXPECT_EQ(analysis.method, HttpMethod::post);
  // The version is spelled out here and in the check of the status request, so both change
  // together with ZARVO_APP_VERSION.
  EXPECT_THAT(header_lines(analysis),
              ElementsAre("Content-Type: application/json", "X-API-Key: cl\xE9",
                          "User-Agent: zarvo-desktop/1.2.0"));
  EXPECT_EQ(analysis.body, R"({"cpu_percent": 12.5, "net_bytes_sent": 512.0})");
  EXPECT_EQ(analysis.timeout, std::chrono::seconds(30));
  // 200 code points of detail at up to four bytes each.
  EXPECT_EQ(analysis.max_error_body, 800u);

  const ServiceRequest& status = transport.requests[1];
  EXPECT_EQ(status.method, HttpMethod::get);
  EXPECT_EQ(status.url, std::string(kBase) + "/v1/compute/status");
  EXPECT_THAT(header_lines(status),
              ElementsAre("X-API-Key: cl\xE9", "User-Agent: zarvo-desktop/1.2.0"));
  EXPECT_EQ(status.body, "");
  EXPECT_EQ(status.timeout, std::chrono::seconds(10));
  EXPECT_EQ(status.max_error_body, 0u);
}

TEST(SendInference, TurnsEveryAnswerIntoAResultAndLogsFailuresOnce) {
  const std::string long_detail = repeat("\xC3\xA9", 200);  // 200 characters, 400 bytes
  struct Case {
    std::string name;
    ServiceAnswer response;
    std::optional<std::string> failure;
    Json result;
    std::vector<std::string> log;
  };
  // A success passes its JSON through whatever its kind, 201 as well as 200, and an "error" member
  // of the service's own logs nothing, since the status decides. The long body has 500 characters
  // and the fake ignores max_error_body, so the cut to 200 characters is the client's own.
  const Case cases[] = {
      {"object", {200, R"({"score": 0.5, "n": 3})"}, {}, JsonObject{{"score", 0.5}, {"n", 3}}, {}},
      {"array", {200, "[1, 2]"}, {}, JsonArray{1, 2}, {}},
      {"string", {201, R"( "fine" )"}, {}, "fine", {}},
      {"own error member",
       {200, R"({"error": "quota", "left": 0})"},
       {},
       JsonObject{{"error", "quota"}, {"left", 0}},
       {}},
      {"long error body",
       {401, repeat("\xC3\xA9", 500)},
       {},
       JsonObject{{"error", 401}, {"detail", long_detail}},
       {"API error 401: " + long_detail}},
      {"malformed error body",
       {503, "bad \xFF byte"},
       {},
       JsonObject{{"error", 503}, {"detail", "bad \xEF\xBF\xBD byte"}},
       {"API error 503: bad \xEF\xBF\xBD byte"}},
      {"empty error body",
       {404, ""},
       {},
       JsonObject{{"error", 404}, {"detail", ""}},
       {"API error 404: "}},
      {"transport failure",
       {},
       "Could not resolve host: api.example.test",
       JsonObject{{"error", "Could not resolve host: api.example.test"}},
       {"Request failed: Could not resolve host: api.example.test"}},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    transport.response = c.response;
    transport.failure = c.failure;
    LogCapture log;
    EXPECT_EQ(send_inference(transport, kBase, "key", "voltmere", nullptr), c.result) << c.name;
    EXPECT_EQ(log.lines(), c.log) << c.name;
  }
}

TEST(SendInference, ASuccessBodyThatIsNotJsonIsAFailure) {
  // An empty or blank body is malformed too, and a complete object followed by more text is
  // refused instead of being read up to its closing brace.
  for (const char* body : {"", "  ", "not json", "{\"a\": 1} trailing"}) {
    FakeTransport transport;
    transport.response = {200, body};
    LogCapture log;
    const Json result = send_inference(transport, kBase, "key", "voltmere", nullptr);
    ASSERT_TRUE(result.is_object()) << body;
    // No "detail" here: that member belongs to answers with an error status.
    ASSERT_EQ(result.as_object().size(), 1u) << body;
    const Json* error = result.as_object().find("error");
    ASSERT_TRUE(error != nullptr && error->is_text()) << body;
    // Only the beginning is fixed; the parser supplies the rest.
    EXPECT_THAT(error->as_text(), StartsWith("the service's answer is not JSON: ")) << body;
    EXPECT_THAT(log.lines(), ElementsAre("Request failed: " + error->as_text())) << body;
  }
}

TEST(InferenceClient, RefusesAnUnusableAddressOrKeyBeforeAnyRequest) {
  const std::string key_fault =
      "the API key cannot be sent as an HTTP header value (it holds a line break or a character "
      "outside Latin-1)";
  struct Case {
    std::string api_url;
    std::string api_key;
    std::string description;
  };
  // The first three rows fail on the address, the others on the key. The row with the NUL passes
  // its length, 7, because a string built from the literal alone would end after "sec".
  const Case cases[] = {
      {"", "key", "no service address is set"},
      {"api.example.test", "key",
       "the service address \"api.example.test\" does not begin with http:// or https://"},
      {"ftp://api.example.test", "key",
       "the service address \"ftp://api.example.test\" does not begin with http:// or https://"},
      {std::string(kBase), "secret\nX-Injected: 1", key_fault},
      {std::string(kBase), "secret\r", key_fault},
      {std::string(kBase), std::string("sec\0ret", 7), key_fault},
      {std::string(kBase), "secret\xE2\x82\xAC", key_fault},  // the euro sign
      {std::string(kBase), "secret\xFF", key_fault},          // not UTF-8
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    const Json expected = JsonObject{{"error", c.description}};
    LogCapture log;
    EXPECT_EQ(send_inference(transport, c.api_url, c.api_key, "voltmere", nullptr), expected)
        << c.api_url << " " << c.api_key;
    EXPECT_EQ(prewarm(transport, c.api_url, c.api_key), expected) << c.api_url << " " << c.api_key;
    // One line for two failed calls: prewarm reports its failure only in its result.
    EXPECT_THAT(log.lines(), ElementsAre("Request failed: " + c.description)) << c.api_url;
    EXPECT_THAT(transport.requests, IsEmpty()) << c.api_url << " " << c.api_key;
  }
}

TEST(Prewarm, ReturnsTheAnswerOrAnErrorAndLogsNothing) {
  struct Case {
    std::string name;
    ServiceAnswer response;
    std::optional<std::string> failure;
    Json result;
  };
  // A 302 that reaches the client is an error like a 503, as only 200..299 counts as success. In
  // the last row the fake throws, so its status 0 is not looked at.
  const Case cases[] = {
      {"answer", {200, R"({"gpu": "warm"})"}, {}, JsonObject{{"gpu", "warm"}}},
      {"error status",
       {503, ""},
       {},
       JsonObject{{"error", "the service answered with HTTP status 503"}}},
      {"redirect not followed",
       {302, ""},
       {},
       JsonObject{{"error", "the service answered with HTTP status 302"}}},
      {"transport failure", {0, ""}, "Connection refused", JsonObject{{"error", "Connection refused"}}},
  };
  for (const Case& c : cases) {
    FakeTransport transport;
    transport.response = c.response;
    transport.failure = c.failure;
    LogCapture log;
    EXPECT_EQ(prewarm(transport, kBase, "key"), c.result) << c.name;
    EXPECT_THAT(log.lines(), IsEmpty()) << c.name;
  }
  // Kept out of the table because the message ends in the parser's own words, so only its
  // beginning can be compared.
  FakeTransport transport;
  transport.response = {200, "<html>"};
  LogCapture log;
  const Json result = prewarm(transport, kBase, "key");
  EXPECT_THAT(to_json_text(result), StartsWith(R"({"error": "the service's answer is not JSON: )"));
  EXPECT_THAT(log.lines(), IsEmpty());
}

}  // namespace
}  // namespace zarvo

// The rules every transport shares, with a fake hop: no network.
#include "inference/exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarvo {
namespace {

using ::testing::ElementsAre;

TEST(ResolveReferenceTest, ReadsLocationsAsBrowsersDo) {
  // The base has a port, a path of three segments, a query and a fragment, so the result shows
  // which of them a reference replaces, inherits or drops.
  const std::string base = "http://a.example:8080/b/c/d?q#f";
  struct Case {
    std::string reference;
    std::string expected;
  };
  // In "../../../../here" two of the four steps up use up "/b/c" and the other two are dropped at
  // the root. The empty reference and "#g" inherit the query "q", while "?r" replaces it.
  const Case cases[] = {
      {"/here", "http://a.example:8080/here"},
      {"here", "http://a.example:8080/b/c/here"},
      {"./here/", "http://a.example:8080/b/c/here/"},
      {"../here", "http://a.example:8080/b/here"},
      {"../../../../here", "http://a.example:8080/here"},
      {"/x/./y/../z", "http://a.example:8080/x/z"},
      {"?r", "http://a.example:8080/b/c/d?r"},
      {"", "http://a.example:8080/b/c/d?q"},
      {"#g", "http://a.example:8080/b/c/d?q"},
      {"//other:1/p", "http://other:1/p"},
      {"https://other/p?x=1#y", "https://other/p?x=1"},
      {"HTTPS://Other", "HTTPS://Other"},
      {"ftp://127.0.0.1/x", "ftp://127.0.0.1/x"},
      {"/a:b", "http://a.example:8080/a:b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolve_reference(base, c.reference), c.expected) << c.reference;
  }
  // With a base that has no path, a relative reference gets a '/' put before it, but an empty
  // reference leaves the address as it was.
  EXPECT_EQ(resolve_reference("http://h", "x"), "http://h/x");
  EXPECT_EQ(resolve_reference("http://h", ""), "http://h");
  // This reference has a scheme but no authority, so there is no host to go to; the base in the
  // next check has neither.
  EXPECT_EQ(resolve_reference("http://h/a", "mailto:x@y"), std::nullopt);
  EXPECT_EQ(resolve_reference("/relative", "x"), std::nullopt);
}

// Addresses read by resolve_reference; the origin by plain splitting.
class PlainAddresses final : public AddressReader {
 public:
  std::optional<std::string> resolve(const std::string& base,
                                     const std::string& location) const override {
    return resolve_reference(base, location);
  }
  std::optional<Origin> origin(const std::string& url) const override {
    const size_t colon = url.find("://");
    if (colon == std::string::npos) {
      return std::nullopt;
    }
    const std::string scheme = url.substr(0, colon);
    std::string authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?"));
    const size_t port = authority.find(':');
    return Origin{scheme, authority.substr(0, port),
                  port != std::string::npos ? authority.substr(port + 1)
                  : scheme == "https"       ? "443"
                                            : "80"};
  }
};

struct Sent {
  HttpMethod method;
  std::string url;
  std::vector<std::string> headers;
  std::string body;
};

// Serves the hops from a script of answers, keeping what it was sent.
struct FakeHops {
  std::vector<HopAnswer> script;
  std::vector<Sent> sent;
  // Records the hop first, so sent.size() is its number counted from 1. The last entry of the
  // script serves all further hops, which lets one redirect stand for an endless loop; an empty
  // script makes at() throw.
  HopAnswer operator()(const Hop& hop, const ExchangeLimits&) {
    std::vector<std::string> names;
    for (const HttpHeader& header : hop.headers) {
      names.push_back(header.name);
    }
    sent.push_back({hop.method, hop.url, names, hop.body});
    return script.at(std::min(sent.size(), script.size()) - 1);
  }
};

// The location being set is what makes perform_exchange go on; the status then decides whether a
// POST survives.
HopAnswer redirect(int status, std::string location) {
  HopAnswer answer;
  answer.answer.status = status;
  answer.location = std::move(location);
  return answer;
}

HopAnswer final_answer(int status, std::string body) {
  HopAnswer answer;
  answer.answer.status = status;
  answer.answer.body = std::move(body);
  return answer;
}

ServiceRequest post_to(std::string url) {
  ServiceRequest request;
  request.method = HttpMethod::post;
  request.url = std::move(url);
  // One header for each rule: Content-Type goes when the body goes, X-API-Key is bound to the
  // first origin, and User-Agent stays through all hops.
  request.headers = {{"Content-Type", "application/json"},
                     {"X-API-Key", "k", HeaderScope::request_origin},
                     {"User-Agent", "u"}};
  request.body = "{}";
  request.timeout = std::chrono::seconds(5);
  return request;
}

TEST(PerformExchangeTest, FollowsRedirectsWithTheirMethodAndKeepsTheKeyAtHome) {
  // The 303 leaves for another host, which costs the POST, its body and the key. The 307 then
  // keeps the method it finds, by now a GET.
  FakeHops hops{{redirect(303, "https://other/next"), redirect(307, "https://home/back"),
                 final_answer(200, "done")},
                {}};
  // std::ref is needed: a std::function holds a copy of what it is given, and the hops would be
  // recorded in the copy instead of in this object.
  const ServiceAnswer answer =
      perform_exchange(post_to("https://home/start"), PlainAddresses(), std::ref(hops));
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "done");
  ASSERT_EQ(hops.sent.size(), 3u);
  EXPECT_EQ(hops.sent[0].headers,
            (std::vector<std::string>{"Content-Type", "X-API-Key", "User-Agent"}));
  EXPECT_EQ(hops.sent[1].method, HttpMethod::get);
  EXPECT_EQ(hops.sent[1].url, "https://other/next");
  EXPECT_EQ(hops.sent[1].headers, (std::vector<std::string>{"User-Agent"}));
  EXPECT_EQ(hops.sent[1].body, "");
  // Back home, the key stays off.
  EXPECT_EQ(hops.sent[2].url, "https://home/back");
  EXPECT_EQ(hops.sent[2].headers, (std::vector<std::string>{"User-Agent"}));
}

TEST(PerformExchangeTest, RefusesAFallBackToClearTextAndAnEleventhRedirect) {
  // The host stays the same and just the scheme drops to http, so the refusal is due to the scheme
  // alone.
  FakeHops down{{redirect(302, "http://home/plain")}, {}};
  try {
    perform_exchange(post_to("https://home/start"), PlainAddresses(), std::ref(down));
    ADD_FAILURE() << "followed";
  } catch (const HttpError& failure) {
    EXPECT_STREQ(failure.what(),
                 "refused a redirect to http://home/plain: only https:// addresses are followed");
  }
  // The single entry answers all hops, and "/again" resolves to the same address every time.
  FakeHops loop{{redirect(302, "/again")}, {}};
  try {
    perform_exchange(post_to("http://home/start"), PlainAddresses(), std::ref(loop));
    ADD_FAILURE() << "followed";
  } catch (const HttpError& failure) {
    EXPECT_STREQ(failure.what(), "more than 10 redirects, the last to http://home/again");
  }
  // The first request and ten followed redirects; the eleventh redirect is received but leads to
  // no further hop.
  EXPECT_EQ(loop.sent.size(), 11u);
}

TEST(PerformExchangeTest, RefusesBeforeSendingAnything) {
  // The script would answer with success, so the exceptions can come from the checks before the
  // first hop alone.
  FakeHops none{{final_answer(200, "")}, {}};
  ServiceRequest request = post_to("https://home/x");
  request.headers.push_back({"X-Test", "a\nb"});
  EXPECT_THROW(perform_exchange(request, PlainAddresses(), std::ref(none)), HttpError);
  EXPECT_THROW(perform_exchange(post_to("ftp://home/x"), PlainAddresses(), std::ref(none)),
               HttpError);
  EXPECT_TRUE(none.sent.empty());
}

TEST(ExchangeTextsTest, WordFailuresAlike) {
  // The texts read the first two values, the time-out and the total; the deadline and the body
  // limits play no part in them.
  const ExchangeLimits limits{std::chrono::milliseconds(300),
                              std::chrono::milliseconds(900),
                              ExchangeClock::now(),
                              0,
                              0,
                              false};
  EXPECT_EQ(stall_timeout_description(limits, "http://h/x"),
            "timed out after 0.3 s waiting for http://h/x");
  EXPECT_EQ(total_timeout_description(limits, "http://h/x"),
            "timed out after 0.9 s in total receiving the answer from http://h/x");
  EXPECT_EQ(too_large_description(size_t{1} << 20), "answer larger than 1 MiB");
  // 3 << 10 is 3072, a multiple of 1024 but not of 1 MiB; 1000 is a multiple of neither and is
  // given in bytes.
  EXPECT_EQ(too_large_description(3 << 10), "answer larger than 3 KiB");
  EXPECT_EQ(too_large_description(1000), "answer larger than 1000 bytes");
  EXPECT_THAT((std::vector<bool>{is_redirect_status(300), is_redirect_status(301),
                                 is_redirect_status(305), is_redirect_status(308)}),
              ElementsAre(false, true, false, true));
}

}  // namespace
}  // namespace zarvo

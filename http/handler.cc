#include "http/handler.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/number_text.h"
#include "http/answers.h"
#include "http/history_routes.h"
#include "http/metrics_text.h"
#include "http/request_reader.h"
#include "http/static_files.h"

namespace zarvo {

namespace {

std::string_view trim_blanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "//api/state" is "/api/state": any run of leading slashes counts as one.
std::string reduce_leading_slashes(const std::string& target) {
  if (!target.starts_with("//")) {
    return target;
  }
  const size_t first = target.find_first_not_of('/');
  return first == std::string::npos ? "/" : "/" + target.substr(first);
}

// The scheme of an absolute-form target ("http://127.0.0.1:8080/x"): a letter,
// then letters, digits, "+", "-" or ".", up to a ":". Empty for any other
// target; an origin-form one starts with "/".
std::string_view uri_scheme(std::string_view target) {
  const size_t colon = target.find(':');
  if (colon == std::string_view::npos || colon == 0 ||
      !std::isalpha(static_cast<unsigned char>(target[0]))) {
    return {};
  }
  const std::string_view scheme = target.substr(0, colon);
  const bool valid = std::ranges::all_of(scheme, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
  return valid ? scheme : std::string_view();
}

// The page's bytes as stored; a page that exists but cannot be read abandons
// the request.
std::string read_page(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    throw std::runtime_error("cannot open the dashboard page " + path.string());
  }
  try {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot read the dashboard page " + path.string() + ": " + e.what());
  }
}

// What a route's function is given.
struct RouteCall {
  DashboardApi& api;
  const HttpRequest& request;
  const std::filesystem::path& resource_dir;
  std::string_view origin;  // the dashboard's own, the only one allowed to read its JSON
  int64_t range_seconds;    // a range route's range; 0 for a route without one
  CsvQuery csv;             // the CSV route's window and form
  std::time_t now;

  HttpResponse json(std::string text) const { return json_answer(std::move(text), origin, now); }
  JsonObject body() const { return read_body_object(request); }
};

// How a route's target is matched: the whole target exactly, or the path
// with a query that holds a usable "range" (or "anomalies", the live
// route's), or the CSV's (history_routes.h).
enum class Query { none, range, anomalies, csv };
// Who may call a route: any page may read, but only the dashboard itself
// (or no browser page at all) may make the program do something.
enum class Caller { anyone, same_origin };

struct Route {
  std::string_view method;
  std::string_view path;
  Query query;
  Caller caller;
  HttpResponse (*answer)(const RouteCall& call);
  RequestLane lane = RequestLane::in_turn;
};

// /api/anomalies without a query: the minutes the live charts show.
constexpr int64_t kLiveRangeSeconds = 900;

HttpResponse dashboard_page(const RouteCall& call) {
  const std::filesystem::path page = call.resource_dir / "dashboard.html";
  std::error_code error;
  if (!std::filesystem::exists(page, error)) {
    return error_answer(404, true, call.now);
  }
  return page_answer(read_page(page), call.now);
}

// POST /api/pause: "paused" must be true or false, anything else is a 400.
HttpResponse set_sampling_paused(const RouteCall& call) {
  const JsonObject body = call.body();
  const Json* paused = body.find("paused");
  if (paused == nullptr || !paused->is_bool()) {
    return error_answer(400, true, call.now);
  }
  call.api.set_sampling_paused(paused->as_bool());
  return call.json(to_json_text(JsonObject{{"ok", true}, {"paused", paused->as_bool()}}));
}

// GET /api/sampling.
std::string sampling_text(DashboardApi& api) {
  return to_json_text(JsonObject{{"paused", api.sampling_paused()}});
}

// GET /api/live: what the page asks for every second in one request (each
// request is a connection of its own, and their number was the window's
// cost): the answers of /api/state, /api/host/network, /api/alerts and
// /api/sampling, and with ?anomalies=SECONDS that of /api/anomalies?range=,
// each written by its own route's function and set in as it is, so that the
// state's bytes are those of /api/state.
HttpResponse live_answer(const RouteCall& call) {
  std::string text = "{\"state\": " + call.api.state_json();
  text += ", \"network\": " + call.api.network_json();
  text += ", \"alerts\": " + call.api.alerts_json();
  text += ", \"sampling\": " + sampling_text(call.api);
  if (call.range_seconds > 0) {
    text += ", \"anomalies\": " + call.api.anomalies_json(call.range_seconds);
  }
  return call.json(text + "}");
}

// GET /api/history.csv: a window from..to must reach into what the history keeps.
HttpResponse history_csv(const RouteCall& call) {
  if (call.csv.window.end) {
    const std::optional<RangeReason> refused = window_reach_reason(
        call.csv.window, static_cast<int64_t>(call.now), call.api.history_reach_seconds());
    if (refused) {
      return reason_answer(400, *refused, call.now);
    }
  }
  return csv_answer(call.api.history_csv(call.csv.window, call.csv.form, call.csv.header),
                    csv_file_name(call.csv.window, call.now), call.now);
}

// Every route. Adding one is a row here and a function of DashboardApi.
constexpr Route kRoutes[] = {
    {"GET", "/api/state", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.state_json()); }, RequestLane::quick},
    {"GET", "/api/history", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.history_json()); }},
    {"GET", "/api/history", Query::range, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.history_range_json(c.range_seconds)); },
     RequestLane::long_running},
    {"GET", "/api/history.csv", Query::csv, Caller::anyone, history_csv, RequestLane::long_running},
    {"GET", "/api/results", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.results_json()); }, RequestLane::long_running},
    {"GET", "/api/anomalies", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.anomalies_json(kLiveRangeSeconds)); }},
    {"GET", "/api/anomalies", Query::range, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.anomalies_json(c.range_seconds)); },
     RequestLane::long_running},
    {"GET", "/api/settings", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.settings_json()); }},
    {"GET", "/api/serial-ports", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.serial_ports_json()); }},
    {"GET", "/api/alerts", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.alerts_json()); }},
    // It names processes and their commands: the dashboard's own page only.
    {"GET", "/api/host", Query::none, Caller::same_origin,
     [](const RouteCall& c) { return c.json(c.api.host_json()); }, RequestLane::long_running},
    {"GET", "/api/host/network", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(c.api.network_json()); }, RequestLane::quick},
    {"GET", "/metrics", Query::none, Caller::anyone,
     [](const RouteCall& c) { return metrics_answer(metrics_text(c.api.metrics()), c.now); },
     RequestLane::quick},
    {"GET", "/api/open-logs", Query::none, Caller::same_origin,
     [](const RouteCall& c) {
       c.api.open_log_folder();
       return c.json(to_json_text(JsonObject{{"ok", true}}));
     }},
    {"GET", "/", Query::none, Caller::anyone, dashboard_page, RequestLane::quick},
    {"GET", "/index.html", Query::none, Caller::anyone, dashboard_page, RequestLane::quick},
    {"POST", "/api/config", Query::none, Caller::same_origin,
     [](const RouteCall& c) { return c.json(c.api.save_config(c.body())); }},
    {"POST", "/api/startup", Query::none, Caller::same_origin,
     [](const RouteCall& c) { return c.json(c.api.set_startup(c.body())); }},
    {"POST", "/api/settings", Query::none, Caller::same_origin,
     [](const RouteCall& c) { return c.json(c.api.change_settings(c.body())); }},
    {"POST", "/api/alerts/test", Query::none, Caller::same_origin,
     [](const RouteCall& c) { return c.json(c.api.test_alert(c.body())); }},
    {"GET", "/api/sampling", Query::none, Caller::anyone,
     [](const RouteCall& c) { return c.json(sampling_text(c.api)); }, RequestLane::quick},
    // Every part is quick but the device's verdicts, which read the history
    // file: asked for, they take the request off the quick lane, so that the
    // state never waits behind a read of the disk.
    {"GET", "/api/live", Query::none, Caller::anyone, live_answer, RequestLane::quick},
    {"GET", "/api/live", Query::anomalies, Caller::anyone, live_answer, RequestLane::long_running},
    {"POST", "/api/pause", Query::none, Caller::same_origin, set_sampling_paused},
    {"POST", "/api/quit", Query::none, Caller::same_origin,
     [](const RouteCall& c) {
       c.body();  // like every POST's: a body that is no JSON object abandons the request
       c.api.quit();
       return c.json(to_json_text(JsonObject{{"ok", true}}));
     }},
    {"POST", "/api/show", Query::none, Caller::same_origin,
     [](const RouteCall& c) {
       c.body();
       c.api.show_dashboard();
       return c.json(to_json_text(JsonObject{{"ok", true}}));
     }},
};

// The route a request names, with the range of a range route; an unusable
// range is a 400 with its reason.
struct RouteMatch {
  const Route* route = nullptr;
  int64_t range_seconds = 0;
  CsvQuery csv{};
  std::optional<RangeReason> refused_range{};
};

RouteMatch find_route(std::string_view method, std::string_view target) {
  const size_t mark = target.find('?');
  const std::string_view path = target.substr(0, mark);
  for (const Route& route : kRoutes) {
    if (route.method != method) {
      continue;
    }
    if (route.query == Query::none) {
      if (target == route.path) {
        return {.route = &route};
      }
      continue;
    }
    if (path != route.path || mark == std::string_view::npos) {
      continue;
    }
    if (route.query == Query::csv) {
      const CsvQueryRead csv = parse_csv_query(target.substr(mark + 1));
      if (const CsvQuery* query = std::get_if<CsvQuery>(&csv)) {
        return {.route = &route, .csv = *query};
      }
      if (const RangeReason* reason = std::get_if<RangeReason>(&csv)) {
        return {.route = &route, .refused_range = *reason};
      }
      continue;
    }
    const RangeQuery range = parse_range_query(
        target.substr(mark + 1), route.query == Query::anomalies ? "anomalies" : "range");
    if (const int64_t* seconds = std::get_if<int64_t>(&range)) {
      return {.route = &route, .range_seconds = *seconds};
    }
    if (const RangeReason* reason = std::get_if<RangeReason>(&range)) {
      return {.route = &route, .refused_range = *reason};
    }
  }
  return {};
}

// The route of a request's method and target. HEAD is answered as GET
// without the body by every route that only reads; one that does something
// (opening the log folder) is not run for a HEAD, which must change nothing,
// and the static-file rule answers it.
RouteMatch route_of(std::string_view method, std::string_view target) {
  const bool head = method == "HEAD";
  RouteMatch match = find_route(head ? "GET" : method, target);
  if (head && match.route != nullptr && match.route->caller == Caller::same_origin) {
    return {};
  }
  return match;
}

// The answer of a HEAD: the GET's status line and headers, Content-Length
// included where the GET has one, and no body.
HttpResponse without_body_for_head(HttpResponse response, bool head) {
  if (!head) {
    return response;
  }
  const size_t end = response.bytes.find("\r\n\r\n");
  if (end != std::string::npos) {
    response.bytes.resize(end + 4);
  }
  response.file.reset();
  response.file_size = 0;
  return response;
}

}  // namespace

Handler::Handler(uint16_t port, std::filesystem::path resource_dir,
                 std::shared_ptr<DashboardApi> api)
    : m_port(port),
      m_resource_dir(std::move(resource_dir)),
      m_api(std::move(api)),
      m_origin("http://127.0.0.1:" + std::to_string(m_port)),
      m_localhost_origin("http://localhost:" + std::to_string(m_port)) {}

std::variant<std::string, int> Handler::route_target(const HttpRequest& request) const {
  std::string target;
  if (!uri_scheme(request.target).empty()) {
    // An absolute-form target names its host itself, and then the Host
    // header does not count (RFC 9112, 3.2.2); browsers send this form only
    // to proxies. This server serves its own origin and no other: any other
    // is refused, and is never taken into a redirect.
    std::optional<std::string> own = own_origin_target(request.target);
    if (!own) {
      return 400;
    }
    target = std::move(*own);
  } else if (!host_allowed(request)) {
    // Refused before any route: a page from another site, or one reaching
    // us through a name that resolves to the loopback address (DNS
    // rebinding), must not read or drive the agent.
    return 403;
  } else {
    target = request.target;
  }
  return reduce_leading_slashes(target);
}

HttpResponse Handler::handle(const HttpRequest& request) const {
  const bool head = request.method == "HEAD";
  const std::time_t now = std::time(nullptr);
  std::variant<std::string, int> routed = route_target(request);
  if (const int* refusal = std::get_if<int>(&routed)) {
    return error_answer(*refusal, !head, now);
  }
  const std::string& target = std::get<std::string>(routed);
  if (request.method != "GET" && !head && request.method != "POST") {
    return error_answer(501, true, now);
  }
  const RouteMatch match = route_of(request.method, target);
  if (match.route == nullptr) {
    if (request.method == "POST") {
      return error_answer(404, true, now);
    }
    return serve_static(target, m_resource_dir, !head, now);
  }
  if (match.refused_range) {
    return without_body_for_head(reason_answer(400, *match.refused_range, now), head);
  }
  if (match.route->caller == Caller::same_origin && !same_origin(request)) {
    return error_answer(403, true, now);
  }
  return without_body_for_head(match.route->answer(RouteCall{.api = *m_api,
                                                             .request = request,
                                                             .resource_dir = m_resource_dir,
                                                             .origin = m_origin,
                                                             .range_seconds = match.range_seconds,
                                                             .csv = match.csv,
                                                             .now = now}),
                               head);
}

// As handle() decides: every refusal and error answer, and the static
// files, are quick; a route is in its own lane.
RequestLane Handler::lane(const HttpRequest& request) const {
  const std::variant<std::string, int> routed = route_target(request);
  const std::string* target = std::get_if<std::string>(&routed);
  if (target == nullptr) {
    return RequestLane::quick;
  }
  const RouteMatch match = route_of(request.method, *target);
  if (match.route == nullptr || match.refused_range) {
    return RequestLane::quick;
  }
  return match.route->lane;
}

std::optional<std::string> Handler::own_origin_target(std::string_view target) const {
  const size_t authority_start = target.find("://");
  if (authority_start == std::string_view::npos ||
      !equal_ignoring_case(target.substr(0, authority_start), "http")) {
    return std::nullopt;
  }
  std::string_view rest = target.substr(authority_start + 3);
  const size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
  if (!names_own_origin(authority)) {
    return std::nullopt;
  }
  return rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
}

bool Handler::names_own_origin(std::string_view authority) const {
  const std::string port = std::to_string(m_port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (equal_ignoring_case(authority, std::string(name) + ":" + port) ||
        (m_port == 80 && equal_ignoring_case(authority, name))) {
      return true;
    }
  }
  return false;
}

bool Handler::host_allowed(const HttpRequest& request) const {
  const std::string* host = nullptr;
  for (const auto& field : request.headers) {
    if (equal_ignoring_case(field.first, "Host")) {
      if (host != nullptr) {
        return false;  // two Host headers leave the meant host unclear
      }
      host = &field.second;
    }
  }
  if (host == nullptr) {
    return true;  // an HTTP/1.0 client need not name the host; browsers always do
  }
  return names_own_origin(trim_blanks(*host));
}

bool Handler::same_origin(const HttpRequest& request) const {
  if (const std::string* origin = request.header("Origin")) {
    const std::string_view value = trim_blanks(*origin);
    if (value != m_origin && value != m_localhost_origin) {
      return false;
    }
  }
  if (const std::string* site = request.header("Sec-Fetch-Site")) {
    const std::string_view value = trim_blanks(*site);
    if (value != "same-origin" && value != "none") {
      return false;
    }
  }
  return true;
}

}  // namespace zarvo


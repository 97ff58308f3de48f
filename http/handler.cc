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

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/number_text.h"
#include "common/utf8.h"
#include "http/answers.h"
#include "http/history_routes.h"
#include "http/static_files.h"
#include "settings/settings_defaults.h"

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

}  // namespace

JsonObject read_body_object(const HttpRequest& request) {
  const std::string* length_text = request.header("Content-Length");
  if (length_text == nullptr) {
    return {};
  }
  const std::optional<int64_t> length = parse_integer_text(*length_text);
  if (!length || *length < 0) {
    throw std::runtime_error("the Content-Length \"" + *length_text + "\" is not a length");
  }
  if (*length == 0) {
    return {};
  }
  Json body = parse_json(request.body);
  if (!body.is_object()) {
    throw std::runtime_error("the request body is not a JSON object");
  }
  return std::move(body.as_object());
}

namespace {

// A member as text with white space removed at both ends. Text is taken as
// it is; another value stands as its JSON text (12345, true), null as absent.
std::optional<std::string> trimmed_text_member(const JsonObject& body, std::string_view name) {
  const Json* value = body.find(name);
  if (value == nullptr || value->is_null()) {
    return std::nullopt;
  }
  const std::string text = value->is_text() ? value->as_text() : to_json_text(*value);
  return std::string(trim_unicode_whitespace(text));
}

}  // namespace

Handler::Handler(HandlerContext context)
    : m_context(std::move(context)),
      m_dashboard_path(m_context.resource_dir / "dashboard.html"),
      m_origin("http://127.0.0.1:" + std::to_string(m_context.port)),
      m_localhost_origin("http://localhost:" + std::to_string(m_context.port)) {}

HttpResponse Handler::handle(const HttpRequest& request) const {
  const bool with_body = request.method != "HEAD";
  std::string target;
  if (!uri_scheme(request.target).empty()) {
    // An absolute-form target names its host itself, and then the Host
    // header does not count (RFC 9112, 3.2.2); browsers send this form only
    // to proxies. This server serves its own origin and no other: any other
    // is refused, and is never taken into a redirect.
    std::optional<std::string> own = own_origin_target(request.target);
    if (!own) {
      return error_answer(400, with_body, std::time(nullptr));
    }
    target = std::move(*own);
  } else if (!host_allowed(request)) {
    // Refused before any route: a page from another site, or one reaching
    // us through a name that resolves to the loopback address (DNS
    // rebinding), must not read or drive the agent.
    return error_answer(403, with_body, std::time(nullptr));
  } else {
    target = request.target;
  }
  target = reduce_leading_slashes(target);
  if (request.method == "GET") {
    return do_get(target, request);
  }
  if (request.method == "HEAD") {
    return serve_static(target, m_context.resource_dir, false, std::time(nullptr));
  }
  if (request.method == "POST") {
    return do_post(target, request);
  }
  return error_answer(501, true, std::time(nullptr));
}

HttpResponse Handler::do_get(const std::string& target, const HttpRequest& request) const {
  if (target == "/api/state") {
    return json_ok(m_context.state_json());
  }
  if (target == "/api/history" && m_context.history_json) {
    return json_ok(m_context.history_json());
  }
  if (std::optional<HttpResponse> answer = settings_get(target)) {
    return std::move(*answer);
  }
  if (std::optional<HttpResponse> history = answer_history_route(target, m_context, m_origin)) {
    return std::move(*history);
  }
  if (target == "/api/host" && m_context.host_json) {
    if (!same_origin(request)) {
      return error_answer(403, true, std::time(nullptr));
    }
    return json_ok(m_context.host_json());
  }
  if (target == "/metrics" && m_context.metrics_text) {
    return metrics_answer(m_context.metrics_text(), std::time(nullptr));
  }
  if (target == "/api/open-logs") {
    if (!same_origin(request)) {
      return error_answer(403, true, std::time(nullptr));
    }
    m_context.actions.open_log_folder();
    return json_ok(to_json_text(JsonObject{{"ok", true}}));
  }
  if (target == "/" || target == "/index.html") {
    return dashboard_page();
  }
  return serve_static(target, m_context.resource_dir, true, std::time(nullptr));
}

HttpResponse Handler::do_post(const std::string& target, const HttpRequest& request) const {
  if (std::optional<HttpResponse> answer = settings_post(target, request)) {
    return std::move(*answer);
  }
  if (target != "/api/config" && target != "/api/startup") {
    return error_answer(404, true, std::time(nullptr));
  }
  if (!same_origin(request)) {
    return error_answer(403, true, std::time(nullptr));
  }
  const JsonObject body = read_body_object(request);
  return target == "/api/config" ? handle_config_save(body) : handle_startup(body);
}

HttpResponse Handler::handle_config_save(const JsonObject& body) const {
  const std::string key = trimmed_text_member(body, "api_key").value_or("");
  const std::string service =
      trimmed_text_member(body, "service").value_or(std::string(DEFAULT_SERVICE));
  if (key.empty()) {
    return json_ok(to_json_text(JsonObject{{"ok", false}, {"error", "API key is required"}}));
  }
  if (const std::string refused = m_context.actions.save_config(key, service); !refused.empty()) {
    return json_ok(to_json_text(JsonObject{{"ok", false}, {"error", refused}}));
  }
  return json_ok(
      to_json_text(JsonObject{{"ok", true}, {"service", service}, {"restarted", true}}));
}

HttpResponse Handler::handle_startup(const JsonObject& body) const {
  const Json* enabled = body.find("enabled");
  const Json echoed = enabled != nullptr ? *enabled : Json(false);
  m_context.actions.set_startup_enabled(is_truthy(echoed));
  return json_ok(to_json_text(JsonObject{{"ok", true}, {"enabled", echoed}}));
}

HttpResponse Handler::json_ok(std::string json_text) const {
  return json_answer(std::move(json_text), m_origin, std::time(nullptr));
}

HttpResponse Handler::dashboard_page() const {
  std::error_code error;
  if (!std::filesystem::exists(m_dashboard_path, error)) {
    return error_answer(404, true, std::time(nullptr));
  }
  return page_answer(read_page(m_dashboard_path), std::time(nullptr));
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
  const std::string port = std::to_string(m_context.port);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (equal_ignoring_case(authority, std::string(name) + ":" + port) ||
        (m_context.port == 80 && equal_ignoring_case(authority, name))) {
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


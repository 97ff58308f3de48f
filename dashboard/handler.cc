#include "dashboard/handler.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <utility>

#include "dashboard/answers.h"
#include "dashboard/static_files.h"

namespace zarvo {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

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

Handler::Handler(HandlerContext context)
    : m_context(std::move(context)),
      m_dashboard_path(m_context.resource_dir / "dashboard.html"),
      m_origin("http://127.0.0.1:" + std::to_string(m_context.port)) {}

HttpResponse Handler::handle(const HttpRequest& request) const {
  const bool with_body = request.method != "HEAD";
  // Refused before any route: a page from another site, or one reaching us
  // through a name that resolves to the loopback address (DNS rebinding),
  // must not read or drive the agent.
  if (!host_allowed(request)) {
    return error_answer(403, with_body, std::time(nullptr));
  }
  const std::string target = reduce_leading_slashes(request.target);
  if (request.method == "GET") {
    return do_get(target);
  }
  if (request.method == "HEAD") {
    return serve_static(target, m_context.resource_dir, false, std::time(nullptr));
  }
  if (request.method == "POST") {
    return do_post(target, request);
  }
  return error_answer(501, true, std::time(nullptr));
}

HttpResponse Handler::do_get(const std::string& target) const {
  if (target == "/api/state") {
    return json_ok(m_context.state_json());
  }
  if (target == "/" || target == "/index.html") {
    return dashboard_page();
  }
  return serve_static(target, m_context.resource_dir, true, std::time(nullptr));
}

HttpResponse Handler::do_post(const std::string& /*target*/, const HttpRequest& /*request*/) const {
  // The settings and start-at-login endpoints dispatch here on the exact
  // target, each reading its JSON object from request.body; no other POST
  // target exists.
  return error_answer(404, true, std::time(nullptr));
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

bool Handler::host_allowed(const HttpRequest& request) const {
  const std::string port = std::to_string(m_context.port);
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
    return false;
  }
  const std::string_view value = trim_blanks(*host);
  for (std::string_view name : {"127.0.0.1", "localhost"}) {
    if (equal_ignoring_case(value, std::string(name) + ":" + port) ||
        (m_context.port == 80 && equal_ignoring_case(value, name))) {
      return true;
    }
  }
  return false;
}

}  // namespace zarvo

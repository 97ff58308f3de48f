// The dashboard's request handler: routes one parsed request to its answer.
// It knows nothing of sockets, so every route can be exercised directly.
//
// Nothing is logged for a request or an error answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "dashboard/http_message.h"

namespace zarvo {

struct HandlerContext {
  uint16_t port = 0;                        // the port the server listens on
  std::filesystem::path resource_dir;       // holds dashboard.html and static files
  std::function<std::string()> state_json;  // the agent state as JSON text, taken under its lock
};

class Handler {
 public:
  explicit Handler(HandlerContext context);

  // The answer to `request`. Throws when the request must be abandoned
  // without an answer (the page file cannot be read, state_json fails).
  HttpResponse handle(const HttpRequest& request) const;

 private:
  HttpResponse do_get(const std::string& target) const;
  HttpResponse do_post(const std::string& target, const HttpRequest& request) const;
  // The JSON answer, allowed to be read only by the dashboard's own origin.
  HttpResponse json_ok(std::string json_text) const;
  HttpResponse dashboard_page() const;
  bool host_allowed(const HttpRequest& request) const;

  HandlerContext m_context;
  std::filesystem::path m_dashboard_path;  // read anew for every request
  std::string m_origin;                    // "http://127.0.0.1:<port>"
};

}  // namespace zarvo

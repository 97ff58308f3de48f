// The dashboard's request handler: routes one parsed request to its answer.
// It knows nothing of sockets, so every route can be exercised directly.
//
// Nothing is logged for a request or an error answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "http/http_message.h"

namespace zarvo {

// What the control routes do. Each runs on the server thread, one request at
// a time; a function that throws abandons the request without an answer.
struct ControlActions {
  // An accepted save: `key` is trimmed and not empty, `service` trimmed.
  // Returns after the worker restart, with the reason the save was refused
  // (answered {"ok": false, "error": reason}), empty when it was saved;
  // throws when the settings file cannot be written.
  std::function<std::string(const std::string& key, const std::string& service)> save_config;
  // Logs its own failures and returns normally.
  std::function<void(bool enabled)> set_startup_enabled;
  // Logs a failure to show the folder; throws when it cannot be created.
  std::function<void()> open_log_folder;
  // POST /api/settings: the answer to the change `body` asks for, as JSON
  // text; throws when the settings file cannot be written. Null: no route.
  std::function<std::string(const JsonObject& body)> change_settings;
  // POST /api/alerts/test: the answer for the rule `body` names, as JSON text.
  // Null: no route.
  std::function<std::string(const JsonObject& body)> test_alert;
};

struct HandlerContext {
  uint16_t port = 0;                        // the port the server listens on
  std::filesystem::path resource_dir;       // holds dashboard.html and static files
  std::function<std::string()> state_json;  // the agent state as JSON text, taken under its lock
  // The readings kept for the charts as JSON text; null: no such route.
  std::function<std::string()> history_json;
  // The history over the last `range_seconds` (1 .. 30 days) as the JSON
  // text of GET /api/history?range=, and as CSV text; null: no such route.
  std::function<std::string(int64_t range_seconds)> history_range_json;
  std::function<std::string(int64_t range_seconds)> history_csv;
  // {"results": [...]}, the last inference results; null: no such route.
  std::function<std::string()> results_json;
  // The metrics in the Prometheus text format (metrics_text.h); null: no such route.
  std::function<std::string()> metrics_text;
  // GET /api/settings, /api/serial-ports and /api/alerts: their answers as
  // JSON text (settings_routes.cc); null: no such route.
  std::function<std::string()> settings_json;
  std::function<std::string()> serial_ports_json;
  std::function<std::string()> alerts_json;
  // GET /api/host: what the computer is doing now, as JSON text (it names
  // processes and their commands, so another site is refused even the
  // request); null: no such route.
  std::function<std::string()> host_json;
  ControlActions actions;
};

// A POST body as the control routes read it: no Content-Length, or 0, is an
// empty object; anything else must be one JSON object. Throws (abandoning the
// request) on a Content-Length that is not a decimal integer, a body that is
// not JSON or a JSON value that is not an object.
JsonObject read_body_object(const HttpRequest& request);

class Handler {
 public:
  explicit Handler(HandlerContext context);

  // The answer to `request`. Throws when the request must be abandoned
  // without an answer (the page file cannot be read, state_json fails).
  HttpResponse handle(const HttpRequest& request) const;

 private:
  HttpResponse do_get(const std::string& target, const HttpRequest& request) const;
  HttpResponse do_post(const std::string& target, const HttpRequest& request) const;
  HttpResponse handle_config_save(const JsonObject& body) const;
  HttpResponse handle_startup(const JsonObject& body) const;
  // The settings, serial port and alert routes (settings_routes.cc); nullopt
  // for a target that is none of them.
  std::optional<HttpResponse> settings_get(const std::string& target) const;
  std::optional<HttpResponse> settings_post(const std::string& target,
                                            const HttpRequest& request) const;
  // The JSON answer, allowed to be read only by the dashboard's own origin.
  HttpResponse json_ok(std::string json_text) const;
  HttpResponse dashboard_page() const;
  // The origin-form target ("/x?y") that an absolute-form target naming
  // this dashboard stands for ("" as path is "/"); std::nullopt for one that
  // names anything else.
  std::optional<std::string> own_origin_target(std::string_view target) const;
  // "127.0.0.1:<port>" or "localhost:<port>" in any letter case; without
  // the port only when it is 80.
  bool names_own_origin(std::string_view authority) const;
  bool host_allowed(const HttpRequest& request) const;
  // Whether a request that changes something comes from the dashboard itself
  // or from no browser page at all (curl, scripts), not from another site.
  bool same_origin(const HttpRequest& request) const;

  HandlerContext m_context;
  std::filesystem::path m_dashboard_path;  // read anew for every request
  std::string m_origin;                    // "http://127.0.0.1:<port>"
  std::string m_localhost_origin;          // "http://localhost:<port>"
};

}  // namespace zarvo

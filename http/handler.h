// The dashboard's request handler: routes one parsed request to its answer
// by one table of routes (handler.cc), whose answers come from DashboardApi.
// It knows nothing of sockets, so every route can be exercised directly.
//
// Nothing is logged for a request or an error answer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"
#include "http/dashboard_api.h"
#include "http/http_message.h"

namespace zarvo {

class Handler {
 public:
  // Serves the dashboard on `port`, its files from `resource_dir`, the
  // routes' answers from `api`.
  Handler(uint16_t port, std::filesystem::path resource_dir, std::shared_ptr<DashboardApi> api);

  // The answer to `request`. Throws when the request must be abandoned
  // without an answer (the page file cannot be read, a route's function
  // throws, a POST body that is no JSON object).
  HttpResponse handle(const HttpRequest& request) const;

  // Which thread may answer `request` (http_message.h): the history's
  // ranges, CSV and results may take long; the state, the page, the files,
  // the metrics and every refusal are quick; the rest waits its turn.
  RequestLane lane(const HttpRequest& request) const;

 private:
  // The origin-form target the request names, leading slashes reduced to
  // one; or the status of its refusal (400: another origin, 403: another
  // host).
  std::variant<std::string, int> route_target(const HttpRequest& request) const;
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

  uint16_t m_port;
  std::filesystem::path m_resource_dir;
  std::shared_ptr<DashboardApi> m_api;
  std::string m_origin;            // "http://127.0.0.1:<port>"
  std::string m_localhost_origin;  // "http://localhost:<port>"
};

}  // namespace zarvo

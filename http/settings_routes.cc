// The routes of the page's settings view: the settings, the serial ports and
// the alerts. Reads answer as the other GETs do; changes follow the control
// routes' cross-site rules.
#include <ctime>

#include "http/answers.h"
#include "http/handler.h"

namespace zarvo {

std::optional<HttpResponse> Handler::settings_get(const std::string& target) const {
  const std::function<std::string()>* answer = nullptr;
  if (target == "/api/settings") {
    answer = &m_context.settings_json;
  } else if (target == "/api/serial-ports") {
    answer = &m_context.serial_ports_json;
  } else if (target == "/api/alerts") {
    answer = &m_context.alerts_json;
  }
  if (answer == nullptr || !*answer) {
    return std::nullopt;
  }
  return json_ok((*answer)());
}

std::optional<HttpResponse> Handler::settings_post(const std::string& target,
                                                   const HttpRequest& request) const {
  const std::function<std::string(const JsonObject&)>* action = nullptr;
  if (target == "/api/settings") {
    action = &m_context.actions.change_settings;
  } else if (target == "/api/alerts/test") {
    action = &m_context.actions.test_alert;
  }
  if (action == nullptr || !*action) {
    return std::nullopt;
  }
  if (!same_origin(request)) {
    return error_answer(403, true, std::time(nullptr));
  }
  return json_ok((*action)(read_body_object(request)));
}

}  // namespace zarvo

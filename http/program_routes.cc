// The program's own routes: quit, show the dashboard, pause sampling, and
// whether sampling is paused. Changes follow the control routes' cross-site
// rules; the read answers as the other GETs do.
#include <ctime>

#include "common/json_text.h"
#include "http/answers.h"
#include "http/handler.h"

namespace zarvo {

std::optional<HttpResponse> Handler::program_get(const std::string& target) const {
  if (target != "/api/sampling" || !m_context.sampling_paused) {
    return std::nullopt;
  }
  return json_ok(to_json_text(JsonObject{{"paused", m_context.sampling_paused()}}));
}

std::optional<HttpResponse> Handler::program_post(const std::string& target,
                                                  const HttpRequest& request) const {
  const ControlActions& actions = m_context.actions;
  const bool known = (target == "/api/quit" && actions.quit) ||
                     (target == "/api/show" && actions.show_dashboard) ||
                     (target == "/api/pause" && actions.set_paused);
  if (!known) {
    return std::nullopt;
  }
  if (!same_origin(request)) {
    return error_answer(403, true, std::time(nullptr));
  }
  const JsonObject body = read_body_object(request);
  if (target == "/api/pause") {
    const Json* paused = body.find("paused");
    if (paused == nullptr || !paused->is_bool()) {
      return error_answer(400, true, std::time(nullptr));
    }
    actions.set_paused(paused->as_bool());
    return json_ok(to_json_text(JsonObject{{"ok", true}, {"paused", paused->as_bool()}}));
  }
  (target == "/api/quit" ? actions.quit : actions.show_dashboard)();
  return json_ok(to_json_text(JsonObject{{"ok", true}}));
}

}  // namespace zarvo

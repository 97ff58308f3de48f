// The alert rules of the settings in force, watching what the workers
// publish, and the desktop told when one fires.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "anomaly/anomaly_detector.h"
#include "common/json.h"
#include "notify/alert_monitor.h"
#include "settings/serial_channels.h"
#include "settings/settings_types.h"

namespace zarvo {

// Shows a desktop notification; returns at once (the notifier's own thread
// talks to the desktop) and never throws. Null: no notifications.
using DesktopNotify = std::function<void(std::string_view title, std::string_view body)>;

// As DesktopNotify, then waits a bounded time for the outcome: nothing when the
// desktop's notification service took it, else why not. Null: none are shown.
using DesktopNotifyWait =
    std::function<std::optional<std::string>(std::string_view title, std::string_view body)>;

// The top processes by CPU and by memory now, {"by_cpu": [...], "by_memory":
// [...]} (host_activity.h top_processes_brief); may throw. Null: none are kept.
using TopProcesses = std::function<JsonObject()>;

// Thread-safe: the workers feed it while the server thread replaces the rules
// and reads the recent alerts.
class AlertWatch {
 public:
  explicit AlertWatch(DesktopNotify notify, TopProcesses top_processes = nullptr,
                      DesktopNotifyWait notify_and_wait = nullptr)
      : m_notify(std::move(notify)),
        m_top_processes(std::move(top_processes)),
        m_notify_and_wait(std::move(notify_and_wait)) {}
  AlertWatch(const AlertWatch&) = delete;
  AlertWatch& operator=(const AlertWatch&) = delete;

  // The usable rules of `settings` (alert_settings.h) replace the rules; a
  // rule naming a serial channel (serial_channels) reads its ch<N>.
  void set_rules_from(const Settings& settings);

  // What a worker published; each rule that fires shows a notification
  // titled "ZARVO Desktop" with the rule, the value and the time, and keeps
  // the top processes of that moment.
  void add_reading(const JsonObject& reading, AlertClock::time_point time);
  void add_inference(const Json& answer, AlertClock::time_point time);
  // The device's verdict on a published reading, for the anomaly rules.
  void add_anomaly(const ReadingVerdict& verdict, AlertClock::time_point time);

  // GET /api/alerts: {"alerts": [{"time": UNIX_SECONDS, "rule": R, "value": V,
  // "processes": {"by_cpu": [...], "by_memory": [...]}}...]}, oldest first;
  // "processes" only where they were kept.
  JsonObject recent_alerts() const;
  // The rules that hold now, alerts not yet cleared (AlertMonitor::holding_rules).
  std::vector<std::string> holding_rules() const { return m_monitor.holding_rules(); }

  // POST /api/alerts/test with {"rule": TEXT}: {"ok": false, "error": WHY} for
  // a rule that does not parse, else {"ok": true, "holds": bool, "value":
  // TEXT or null} for the rule's test on `newest_reading`, `last_inference`
  // or `newest_verdict` (none: an anomaly rule does not hold; a duration
  // plays no part: the test is of this moment), a channel's name in
  // `channels` reading its ch<N>.
  // When it holds, a notification marked as a test is shown, waited for, and
  // the answer says "notified": true, or false with "notify_error": WHY. The
  // rules and their state are not touched.
  JsonObject test_rule(const JsonObject& body, const JsonObject& newest_reading,
                       const Json& last_inference,
                       const std::optional<ReadingVerdict>& newest_verdict,
                       const SerialChannels& channels, AlertClock::time_point time) const;

 private:
  AlertMonitor::ProcessesNow processes_now() const;
  void tell(const std::vector<AlertEvent>& fired) const;

  const DesktopNotify m_notify;
  const TopProcesses m_top_processes;
  const DesktopNotifyWait m_notify_and_wait;
  AlertMonitor m_monitor;
};

}  // namespace zarvo

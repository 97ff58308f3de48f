// Watches the readings and inference answers with the alert rules and says
// when a rule fires.
//
// A rule fires when it starts to hold (a reading rule with "for N s" once its
// test has held on every reading for N seconds), unless it fired less than
// kQuietTime before: a rule that stops holding and holds again within that
// time stays quiet for that whole spell of holding. While a rule keeps
// holding nothing more happens; when a rule that fired stops holding, one
// INFO line "Alert back to normal: RULE" is logged. Reading rules look at
// readings only, anomaly rules at the anomaly verdicts of readings only,
// inference rules at inference answers only; an answer holds until the next
// one.
//
// Times come from the caller, so the monitor never reads a clock. A time
// earlier than one the monitor keeps (the clock was set back) moves that
// time back to it, so that neither a quiet time nor a duration lasts longer
// than it says.
//
// Thread-safe: the worker feeds it while the settings replace its rules and
// the page reads the recent alerts.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/mutex.h"
#include "notify/alert_rule.h"

namespace zarvo {

using AlertClock = std::chrono::system_clock;

// One firing of a rule.
struct AlertEvent {
  AlertClock::time_point time;
  std::string rule;   // the rule's text
  std::string value;  // the value that held, as text (see holding_value)
  // What the computer was doing when it fired ({"by_cpu": [...], "by_memory":
  // [...]}, the top processes); empty when that was not taken.
  JsonObject processes{};

  bool operator==(const AlertEvent&) const = default;
};

class AlertMonitor {
 public:
  static constexpr std::chrono::minutes kQuietTime{5};
  static constexpr size_t kRecentAlertLimit = 50;

  AlertMonitor() = default;
  AlertMonitor(const AlertMonitor&) = delete;
  AlertMonitor& operator=(const AlertMonitor&) = delete;

  // Replaces the rules. A rule whose text was a rule before keeps its state
  // (holding or not, since when, when it last fired); the others start anew,
  // not holding. A text given twice counts once.
  void set_rules(const std::vector<AlertRule>& rules) EXCLUDES(m_lock);

  // What fired with this reading / inference answer (an error object
  // included), in the order of the rules. When something fires,
  // `processes_now` (unless null) is called once, without the lock, and its
  // answer kept with each event before the events join the recent ones.
  using ProcessesNow = std::function<JsonObject()>;
  std::vector<AlertEvent> add_reading(const JsonObject& reading, AlertClock::time_point time,
                                      const ProcessesNow& processes_now = nullptr)
      EXCLUDES(m_lock);
  std::vector<AlertEvent> add_inference(const Json& answer, AlertClock::time_point time,
                                        const ProcessesNow& processes_now = nullptr)
      EXCLUDES(m_lock);
  // `verdict` as anomaly_alert_subject (alert_rule.h) makes it.
  std::vector<AlertEvent> add_anomaly(const JsonObject& verdict, AlertClock::time_point time,
                                      const ProcessesNow& processes_now = nullptr)
      EXCLUDES(m_lock);

  // The last kRecentAlertLimit events, oldest first.
  std::vector<AlertEvent> recent_alerts() const EXCLUDES(m_lock);

  // The texts of the rules that hold now (for their whole duration), in the
  // order of the rules: alerts that have not cleared, whether this spell of
  // holding fired or stayed quiet.
  std::vector<std::string> holding_rules() const EXCLUDES(m_lock);

 private:
  struct RuleState {
    AlertRule rule;
    // Since when the test has held on every subject; empty while it does not.
    std::optional<AlertClock::time_point> test_since;
    bool holding = false;  // the test has held for the rule's duration
    bool fired = false;    // this spell of holding fired
    std::optional<AlertClock::time_point> last_fired;
  };

  // Runs the rules that look at `kind` of subject (the inference sources count
  // as one kind).
  std::vector<AlertEvent> update(AlertSource kind, const JsonObject& subject,
                                 AlertClock::time_point time, const ProcessesNow& processes_now)
      EXCLUDES(m_lock);

  mutable Mutex m_lock;
  // Both read and written only under m_lock.
  std::vector<RuleState> m_rules GUARDED_BY(m_lock);
  std::deque<AlertEvent> m_recent GUARDED_BY(m_lock);
};

}  // namespace zarvo

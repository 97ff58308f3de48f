/*
 * Runs each reading, anomaly verdict or inference answer through the rules for its kind and keeps
 * a small state per rule: since when its test has held, whether it holds, whether it fired and
 * when it last did. The add functions all go through update, which decides under the lock, lets go
 * of it to collect the processes, and takes it again to store the events. set_rules carries state
 * over by rule text.
 */
#include "notify/alert_monitor.h"

#include <algorithm>
#include <utility>

#include "common/log.h"

namespace zarvo {

namespace {

// A kept time later than `now` (the clock was set back) moves back to it.
void clamp_to(std::optional<AlertClock::time_point>& kept, AlertClock::time_point now) {
  if (kept && *kept > now) {
    kept = now;
  }
}

}  // namespace

void AlertMonitor::set_rules(const std::vector<AlertRule>& rules) {
  MutexLock lock(m_lock);
  std::vector<RuleState> next;
  for (const AlertRule& rule : rules) {
    const auto seen = [&](const RuleState& state) { return state.rule.text == rule.text; };
    if (std::ranges::any_of(next, seen)) {
      continue;
    }
    const auto kept = std::ranges::find_if(m_rules, seen);
    // Moving out of m_rules is fine: the check above skips a repeated text, so no entry is looked
    // up again after its move, and m_rules is replaced as a whole below.
    if (kept != m_rules.end()) {
      next.push_back(std::move(*kept));
    } else {
      next.emplace_back().rule = rule;
    }
  }
  m_rules = std::move(next);
}

std::vector<AlertEvent> AlertMonitor::add_reading(const JsonObject& reading,
                                                  AlertClock::time_point time,
                                                  const ProcessesNow& processes_now) {
  return update(AlertSource::reading, reading, time, processes_now);
}

std::vector<AlertEvent> AlertMonitor::add_anomaly(const JsonObject& verdict,
                                                  AlertClock::time_point time,
                                                  const ProcessesNow& processes_now) {
  return update(AlertSource::anomaly, verdict, time, processes_now);
}

std::vector<AlertEvent> AlertMonitor::add_inference(const Json& answer,
                                                    AlertClock::time_point time,
                                                    const ProcessesNow& processes_now) {
  // An answer that is not an object still counts as a subject, with no members for the rules to
  // find. It is static because update takes a reference.
  static const JsonObject kNoMembers;
  return update(AlertSource::inference, answer.is_object() ? answer.as_object() : kNoMembers, time,
                processes_now);
}

std::vector<AlertEvent> AlertMonitor::update(AlertSource kind, const JsonObject& subject,
                                             AlertClock::time_point time,
                                             const ProcessesNow& processes_now) {
  const auto same_kind = [kind](AlertSource source) {
    const auto inference = [](AlertSource s) {
      return s == AlertSource::inference || s == AlertSource::inference_error;
    };
    return source == kind || (inference(source) && inference(kind));
  };
  std::vector<AlertEvent> fired;
  std::vector<std::string> back_to_normal;
  {
    MutexLock lock(m_lock);
    for (RuleState& state : m_rules) {
      if (!same_kind(state.rule.source)) {
        continue;
      }
      clamp_to(state.test_since, time);
      clamp_to(state.last_fired, time);
      std::optional<std::string> value = holding_value(state.rule, subject);
      if (!value) {
        if (state.fired) {
          back_to_normal.push_back(state.rule.text);
        }
        // last_fired is left alone, so the quiet time reaches across spells of holding.
        state.test_since.reset();
        state.holding = false;
        state.fired = false;
        continue;
      }
      if (!state.test_since) {
        state.test_since = time;
      }
      // For a rule with 30 s and readings at 0, 10, 20 and 30 s, the first three stop here and the
      // fourth goes on. Once holding is set, later readings stop here too.
      if (state.holding || time - *state.test_since < state.rule.hold_for) {
        continue;
      }
      // Set before the quiet check, so a spell that starts quiet stays so even after the quiet
      // time has run out.
      state.holding = true;
      if (state.last_fired && time - *state.last_fired < kQuietTime) {
        continue;
      }
      state.fired = true;
      state.last_fired = time;
      fired.push_back({time, state.rule.text, std::move(*value), {}});
    }
  }
  if (!fired.empty()) {
    // Called without the lock, so a slow callback does not block the other threads and may itself
    // use the monitor.
    const JsonObject processes = processes_now ? processes_now() : JsonObject();
    MutexLock lock(m_lock);
    for (AlertEvent& event : fired) {
      event.processes = processes;
      m_recent.push_back(event);
      if (m_recent.size() > kRecentAlertLimit) {
        m_recent.pop_front();
      }
    }
  }
  for (const std::string& rule : back_to_normal) {
    logger().info("Alert back to normal: {}", rule);
  }
  return fired;
}

std::vector<AlertEvent> AlertMonitor::recent_alerts() const {
  MutexLock lock(m_lock);
  return {m_recent.begin(), m_recent.end()};
}

std::vector<std::string> AlertMonitor::holding_rules() const {
  MutexLock lock(m_lock);
  std::vector<std::string> holding;
  for (const RuleState& state : m_rules) {
    if (state.holding) {
      holding.push_back(state.rule.text);
    }
  }
  return holding;
}

}  // namespace zarvo

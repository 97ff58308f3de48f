#include "agent/alert_watch.h"

#include <chrono>

#include "common/log.h"
#include "notify/alert_notification.h"
#include "notify/alert_rule.h"
#include "notify/alert_settings.h"
#include "settings/agent_settings.h"

namespace zarvo {

namespace {

double unix_seconds(AlertClock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

JsonObject anomaly_subject(const ReadingVerdict& verdict) {
  JsonObject scores;
  for (const MemberAnomaly& member : verdict.members) {
    scores.set(member.name, member.score);
  }
  return anomaly_alert_subject(verdict.score, std::move(scores));
}

MemberAliases channel_aliases(const SerialChannels& channels) {
  MemberAliases aliases;
  for (const SerialChannel& channel : channels) {
    aliases.emplace_back(channel.name, channel.key());
  }
  return aliases;
}

}  // namespace

void AlertWatch::set_rules_from(const Settings& settings) {
  const MemberAliases aliases = channel_aliases(read_agent_settings(settings).serial_channels);
  std::vector<AlertRule> rules;
  for (AlertRule& rule : usable_alert_rules(settings)) {
    rules.push_back(with_member_aliases(std::move(rule), aliases));
  }
  m_monitor.set_rules(std::move(rules));
}

void AlertWatch::add_reading(const JsonObject& reading, AlertClock::time_point time) {
  tell(m_monitor.add_reading(reading, time, processes_now()));
}

void AlertWatch::add_inference(const Json& answer, AlertClock::time_point time) {
  tell(m_monitor.add_inference(answer, time, processes_now()));
}

AlertMonitor::ProcessesNow AlertWatch::processes_now() const {
  if (!m_top_processes) {
    return nullptr;
  }
  return [this] {
    try {
      return m_top_processes();
    } catch (const std::exception& error) {
      logger().warn("No processes kept with the alert: {}", error.what());
      return JsonObject();
    }
  };
}

void AlertWatch::add_anomaly(const ReadingVerdict& verdict, AlertClock::time_point time) {
  tell(m_monitor.add_anomaly(anomaly_subject(verdict), time, processes_now()));
}

void AlertWatch::tell(const std::vector<AlertEvent>& fired) const {
  if (!m_notify) {
    return;
  }
  for (const AlertEvent& event : fired) {
    m_notify(kNotificationTitle, alert_body(event));
  }
}

JsonObject AlertWatch::recent_alerts() const {
  JsonArray alerts;
  for (const AlertEvent& event : m_monitor.recent_alerts()) {
    JsonObject alert{
        {"time", unix_seconds(event.time)}, {"rule", event.rule}, {"value", event.value}};
    if (!event.processes.empty()) {
      alert.set("processes", event.processes);
    }
    alerts.push_back(std::move(alert));
  }
  return JsonObject{{"alerts", std::move(alerts)}};
}

JsonObject AlertWatch::test_rule(const JsonObject& body, const JsonObject& newest_reading,
                                 const Json& last_inference,
                                 const std::optional<ReadingVerdict>& newest_verdict,
                                 const SerialChannels& channels,
                                 AlertClock::time_point time) const {
  const Json* text = body.find("rule");
  if (text == nullptr || !text->is_text()) {
    return JsonObject{{"ok", false}, {"error", "the rule must be text"}};
  }
  const ParsedAlertRule parsed = parse_alert_rule(text->as_text());
  if (!parsed.rule) {
    return JsonObject{{"ok", false}, {"error", parsed.error}};
  }
  const AlertSource source = parsed.rule->source;
  const JsonObject no_answer;
  const JsonObject verdict = newest_verdict ? anomaly_subject(*newest_verdict) : JsonObject();
  const JsonObject& subject = source == AlertSource::reading   ? newest_reading
                              : source == AlertSource::anomaly ? verdict
                              : last_inference.is_object()     ? last_inference.as_object()
                                                               : no_answer;
  const std::optional<std::string> value =
      holding_value(with_member_aliases(*parsed.rule, channel_aliases(channels)), subject);
  JsonObject answer{
      {"ok", true}, {"holds", value.has_value()}, {"value", value ? Json(*value) : Json()}};
  if (value) {
    const AlertEvent event{time, parsed.rule->text, *value, {}};
    const std::optional<std::string> failure =
        m_notify_and_wait ? m_notify_and_wait(kNotificationTitle, "Test: " + alert_body(event))
                          : std::optional<std::string>("desktop notifications are off");
    answer.set("notified", !failure.has_value());
    if (failure) {
      answer.set("notify_error", *failure);
    }
  }
  return answer;
}

}  // namespace zarvo

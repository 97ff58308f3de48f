// Fires alerts through the platform's desktop notifier, for the notifier's
// end-to-end test (test_desktop_notifier.py), which runs it against a
// private D-Bus with a fake notification service.
//
//   notify_driver [--rule TEXT | --reading JSON | --inference JSON]...
//
// Sets the rules, then feeds the readings and inference answers one second
// apart in the order given, shows each alert that fires and prints it to
// stdout as "fired: RULE = VALUE". Logs to stderr as "[level] message".
// Exits 0 once the notifier has sent what it was given, or 2 on unusable
// arguments.
#include <spdlog/sinks/stdout_sinks.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_text.h"
#include "common/log.h"
#include "notify/alert_monitor.h"
#include "notify/alert_notification.h"
#include "notify/desktop_notifier.h"

namespace {

struct Subject {
  bool inference = false;
  zarvo::Json value;
};

int usage(const std::string& problem) {
  std::fprintf(stderr, "notify_driver: %s\n", problem.c_str());
  std::fprintf(stderr,
               "usage: notify_driver [--rule TEXT | --reading JSON | --inference JSON]...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  auto sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  sink->set_pattern("[%l] %v");
  zarvo::logger().sinks().push_back(sink);

  std::vector<zarvo::AlertRule> rules;
  std::vector<Subject> subjects;
  for (int i = 1; i < argc; ++i) {
    const std::string_view option = argv[i];
    if (i + 1 >= argc) {
      return usage(std::string(option) + " needs a value");
    }
    const std::string value = argv[++i];
    if (option == "--rule") {
      zarvo::ParsedAlertRule parsed = zarvo::parse_alert_rule(value);
      if (!parsed.rule) {
        return usage(value + ": " + parsed.error);
      }
      rules.push_back(std::move(*parsed.rule));
    } else if (option == "--reading" || option == "--inference") {
      try {
        subjects.push_back({option == "--inference", zarvo::parse_json(value)});
      } catch (const zarvo::JsonParseError& error) {
        return usage(value + ": " + error.what());
      }
      if (option == "--reading" && !subjects.back().value.is_object()) {
        return usage("a reading is a JSON object: " + value);
      }
    } else {
      return usage("unknown option " + std::string(option));
    }
  }

  zarvo::AlertMonitor monitor;
  monitor.set_rules(rules);
  std::unique_ptr<zarvo::DesktopNotifier> notifier = zarvo::make_desktop_notifier();
  zarvo::AlertClock::time_point time = zarvo::AlertClock::now();
  for (const Subject& subject : subjects) {
    const std::vector<zarvo::AlertEvent> fired =
        subject.inference ? monitor.add_inference(subject.value, time)
                          : monitor.add_reading(subject.value.as_object(), time);
    for (const zarvo::AlertEvent& event : fired) {
      std::printf("fired: %s = %s\n", event.rule.c_str(), event.value.c_str());
      notifier->notify(zarvo::kNotificationTitle, zarvo::alert_body(event));
    }
    time += std::chrono::seconds(1);
  }
  std::fflush(stdout);
  notifier.reset();  // waits for what it was given
  return 0;
}

/*
 * Checks tray_view from JSON answers to finished text. The first test runs a table of answers,
 * alerts and pause flags and compares face, attention flag and title. The second fills every fact
 * at once and compares the whole tooltip, so the order of the lines and the separators count too.
 */
#include "tray/tray_view.h"

#include <gtest/gtest.h>

#include <ctime>

#include "common/json_text.h"

namespace zarvo {
namespace {

struct FaceCase {
  const char* name;
  const char* answer;  // JSON text of the last inference
  std::vector<std::string> alerts;
  bool paused;
  IconState state;
  bool needs_attention;
  const char* title;
};

// The rows fix the precedence: pause beats attention, attention beats error. An error answer with
// an alert holding therefore shows attention, and an anomaly during a pause keeps needs_attention
// true under the paused face.
TEST(TrayView, FaceFollowsVerdictAlertsAndPause) {
  const FaceCase cases[] = {
      {"before any answer", "null", {}, false, IconState::normal, false, "ZARVO Desktop: Running"},
      {"normal answer", R"({"label": "normal"})", {}, false, IconState::normal, false,
       "ZARVO Desktop: Normal"},
      {"other answer", R"({"score": 3})", {}, false, IconState::normal, false,
       "ZARVO Desktop: Normal"},
      {"anomaly", R"({"anomaly": true})", {}, false, IconState::attention, true,
       "ZARVO Desktop: Needs attention"},
      {"alert on a normal answer", R"({"label": "ok"})", {"cpu_percent above 90"}, false,
       IconState::attention, true, "ZARVO Desktop: Needs attention"},
      {"error", R"({"error": 503})", {}, false, IconState::error, false, "ZARVO Desktop: Error"},
      {"alert beats error", R"({"error": 503})", {"inference error"}, false, IconState::attention,
       true, "ZARVO Desktop: Needs attention"},
      {"paused still draws the eye", R"({"anomaly": true})", {}, true, IconState::paused, true,
       "ZARVO Desktop: Sampling paused"},
  };
  for (const FaceCase& c : cases) {
    TrayFacts facts;
    facts.last_inference = parse_json(c.answer);
    facts.holding_alerts = c.alerts;
    facts.paused = c.paused;
    const TrayView view = tray_view(facts);
    EXPECT_EQ(view.state, c.state) << c.name;
    EXPECT_EQ(view.needs_attention, c.needs_attention) << c.name;
    EXPECT_EQ(view.title, c.title) << c.name;
    EXPECT_EQ(view.paused, c.paused) << c.name;
  }
}

TEST(TrayView, DetailsGiveVerdictTimeFiguresAlertsAndPause) {
  // The time is built as local time, so the expected 12:34:56 does not depend on the machine's
  // time zone; tm_isdst of -1 lets mktime work out daylight saving.
  std::tm noon{};
  noon.tm_year = 124;
  noon.tm_mon = 4;
  noon.tm_mday = 1;
  noon.tm_hour = 12;
  noon.tm_min = 34;
  noon.tm_sec = 56;
  noon.tm_isdst = -1;
  TrayFacts facts;
  facts.last_inference = parse_json(R"({"label": "anomaly", "score": 0.93})");
  // The half second shows that a fraction neither appears in the text nor rounds it up to 57.
  facts.last_inference_time = static_cast<double>(std::mktime(&noon)) + 0.5;
  // The string and the boolean are passed over, and net_bytes_sent is the fourth number, so it is
  // left out. 12.345 rounds to 12.3 and 63.25 to 63.3.
  facts.latest_reading = parse_json(
      R"({"cpu_percent": 12.345, "raw": "x", "mem_percent": 41, "ok": true, "disk_percent": 63.25, "net_bytes_sent": 5})")
                             .as_object();
  facts.holding_alerts = {"cpu_percent above 10"};
  facts.paused = true;
  EXPECT_EQ(tray_view(facts).details,
            "Last verdict: Needs attention at 12:34:56\n"
            "cpu_percent 12.3, mem_percent 41, disk_percent 63.3\n"
            "Alert: cpu_percent above 10\n"
            "Sampling paused");

  // Default facts still give one line, with no blank lines for the absent parts.
  EXPECT_EQ(tray_view(TrayFacts{}).details, "No inference yet");
}

}  // namespace
}  // namespace zarvo

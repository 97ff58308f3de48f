/*
 * Turns one set of agent facts into what the status icon displays. tray_view reads the verdict
 * once from the last answer, and that verdict helps choose the face and later words the first
 * tooltip line. The face then decides the title, while the tooltip is gathered separately from the
 * verdict, the reading, the alerts and the pause flag. Nothing is kept between calls.
 */
#include "tray/tray_view.h"

#include <chrono>
#include <cmath>

#include "common/number_text.h"
#include "inference/verdict.h"
#include "notify/alert_notification.h"

namespace zarvo {

namespace {

constexpr const char* kProgramName = "ZARVO Desktop";
// The newest reading's figures in the tooltip: the first few numbers, in the
// reading's order (the host's processor, memory and disk; a line's first channels).
constexpr size_t kShownFigures = 3;

std::string figures_line(const JsonObject& reading) {
  std::string line;
  size_t shown = 0;
  for (const auto& [name, value] : reading) {
    // Text and booleans use up none of the places, nor does a NaN or infinity below, so a later
    // number moves up.
    if (!value.is_number() || shown == kShownFigures) {
      continue;
    }
    // Integers print whole; other numbers round to tenths, halves away from zero: 63.25 gives
    // 632.5, then 633, then 63.3.
    const double number = value.number_as_real();
    if (!std::isfinite(number)) {
      continue;
    }
    // One decimal is what a glance at a tooltip takes in.
    const std::string text = value.is_integer() ? std::to_string(value.as_integer())
                                                : format_real(std::round(number * 10) / 10);
    line += (line.empty() ? "" : ", ") + name + " " + text;
    ++shown;
  }
  return line;
}

std::string verdict_line(const TrayFacts& facts, Verdict verdict) {
  // Without an answer, a time that happens to be set is ignored.
  if (facts.last_inference.is_null()) {
    return "No inference yet";
  }
  std::string line = "Last verdict: " + std::string(verdict_name(verdict));
  if (facts.last_inference_time) {
    const auto time = AlertClock::time_point(std::chrono::duration_cast<AlertClock::duration>(
        std::chrono::duration<double>(*facts.last_inference_time)));
    line += " at " + local_clock_text(time);
  }
  return line;
}

}  // namespace

TrayView tray_view(const TrayFacts& facts) {
  const Verdict verdict = verdict_of(facts.last_inference);
  TrayView view;
  view.paused = facts.paused;
  // Kept apart from the face: with an alert holding during a pause, the face is paused but this
  // stays true.
  view.needs_attention = verdict == Verdict::attention || !facts.holding_alerts.empty();
  if (facts.paused) {
    view.state = IconState::paused;
  } else if (view.needs_attention) {
    view.state = IconState::attention;
  } else if (verdict == Verdict::error) {
    view.state = IconState::error;
  } else {
    view.state = IconState::normal;
  }

  std::string summary;
  switch (view.state) {
    case IconState::paused:
      summary = "Sampling paused";
      break;
    case IconState::attention:
      summary = "Needs attention";
      break;
    case IconState::error:
      summary = "Error";
      break;
    case IconState::normal:
      // A missing answer also gets the normal face, so the title must not claim a normal result.
      summary = facts.last_inference.is_null() ? "Running" : "Normal";
      break;
  }
  view.title = std::string(kProgramName) + ": " + summary;

  std::vector<std::string> lines{verdict_line(facts, verdict)};
  if (std::string figures = figures_line(facts.latest_reading); !figures.empty()) {
    lines.push_back(std::move(figures));
  }
  for (const std::string& rule : facts.holding_alerts) {
    lines.push_back("Alert: " + rule);
  }
  if (facts.paused) {
    lines.push_back("Sampling paused");
  }
  for (const std::string& line : lines) {
    view.details += (view.details.empty() ? "" : "\n") + line;
  }
  return view;
}

}  // namespace zarvo

// The device's own verdicts: every published reading scored while
// local_detection is on, the verdicts fed to the alert rules, the flagged
// spells kept in the history, answered over a range (from the history file,
// else from the detector's memory), and the detector's state kept across a
// restart in a file beside the history.
#include <fstream>
#include <sstream>
#include <system_error>

#include "agent/agent.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/timestamp.h"
#include "store/history_file.h"
#include "store/history_query.h"

namespace zarvo {

namespace {

// At most this often the state is written while readings come in: a kill
// loses at most this much of what was learned.
constexpr double kSaveEverySeconds = 60;

// The step of the memory's anomaly answer: the history's (history_query.h),
// one point a second up to kLongestRawRange, else buckets of whole minutes.
int64_t step_for(int64_t range_seconds, double now) {
  if (range_seconds <= kLongestRawRange.count()) {
    return 1;
  }
  const auto last_minute = static_cast<int64_t>(now) / 60;
  const int64_t first_minute = (static_cast<int64_t>(now) - range_seconds + 1) / 60;
  return bucket_minutes_for(first_minute, last_minute) * 60;
}

}  // namespace

std::optional<double> Agent::score_reading(double unix_seconds, const JsonObject& reading) {
  const std::shared_ptr<const AgentSettings> settings = agent_settings();
  if (!settings->local_detection) {
    return std::nullopt;
  }
  const ScoredReading scored =
      m_anomalies.observe(unix_seconds, reading, settings->anomaly_threshold);
  const ReadingVerdict& verdict = scored.verdict;
  m_alerts.add_anomaly(verdict, AlertClock::now());
  if (scored.spell) {
    add_spell_to_history(scored.spell->find("time")->number_as_real(), *scored.spell);
  }
  {
    MutexLock lock(m_anomaly_file_lock);
    // A clock set back counts as due, so that saving never waits for it to
    // catch up.
    const double since = unix_seconds - m_anomaly_saved_at;
    if (!m_anomaly_state_path.empty() && (since >= kSaveEverySeconds || since < 0)) {
      write_anomaly_state(unix_seconds);
    }
  }
  if (verdict.members.empty()) {
    return std::nullopt;
  }
  return verdict.score;
}

void Agent::use_anomaly_state(std::filesystem::path path) {
  MutexLock lock(m_anomaly_file_lock);
  m_anomaly_state_path = std::move(path);
  m_anomaly_saved_at = unix_seconds_now();
  std::ifstream file(m_anomaly_state_path, std::ios::binary);
  if (!file) {
    return;  // a first start: nothing learned yet
  }
  std::ostringstream text;
  text << file.rdbuf();
  try {
    if (m_anomalies.restore(parse_json(text.str()))) {
      logger().info("Anomaly detection: what was learned is taken up from {}",
                    utf8_path(m_anomaly_state_path));
      return;
    }
  } catch (const JsonParseError&) {
  }
  logger().warn("Anomaly detection: {} holds no state it wrote; it learns anew",
                utf8_path(m_anomaly_state_path));
}

void Agent::save_anomaly_state() {
  MutexLock lock(m_anomaly_file_lock);
  if (!m_anomaly_state_path.empty()) {
    write_anomaly_state(unix_seconds_now());
  }
}

// Written beside the file and renamed over it, so that a kill mid-write
// leaves the state before. A failure is logged and the next save tries again.
void Agent::write_anomaly_state(double now) {
  m_anomaly_saved_at = now;
  std::error_code error;
  std::filesystem::create_directories(m_anomaly_state_path.parent_path(), error);
  std::filesystem::path written = m_anomaly_state_path;
  written += ".new";
  {
    std::ofstream file(written, std::ios::binary | std::ios::trunc);
    file << to_json_text(m_anomalies.state());
    if (!file.flush()) {
      logger().warn("Anomaly detection: cannot write {}", utf8_path(written));
      return;
    }
  }
  std::filesystem::rename(written, m_anomaly_state_path, error);
  if (error) {
    logger().warn("Anomaly detection: cannot rename {} to {}: {}", utf8_path(written),
                  utf8_path(m_anomaly_state_path), error.message());
  }
}

std::string Agent::anomalies_json(int64_t range_seconds) {
  const std::shared_ptr<const AgentSettings> settings = agent_settings();
  const std::string framing =
      "{\"enabled\": " + to_json_text(Json(settings->local_detection)) +
      ", \"threshold\": " + to_json_text(Json(settings->anomaly_threshold)) + ", ";
  if (!settings->local_detection) {
    return framing + R"("timestamps": [], "scores": [], "flagged": [], "learning": [], "step": 1})";
  }
  const HistoryTime now = HistoryTime::now();
  const std::vector<std::string> learning = m_anomalies.learning();
  std::string answer;
  if (std::optional<std::string> stored = history()->anomalies_json(range_seconds, now, learning)) {
    answer = std::move(*stored);
  } else {
    answer = to_json_text(m_anomalies.answer(range_seconds, now.unix_seconds,
                                             step_for(range_seconds, now.unix_seconds)));
  }
  // Both answers are objects: the framing takes the place of the brace.
  return framing + answer.substr(1);
}

std::optional<ReadingVerdict> Agent::latest_anomaly() const {
  if (!agent_settings()->local_detection) {
    return std::nullopt;
  }
  std::optional<ReadingVerdict> latest = m_anomalies.latest();
  if (latest && latest->members.empty()) {
    return std::nullopt;  // every member still learning: no verdict yet
  }
  return latest;
}

}  // namespace zarvo

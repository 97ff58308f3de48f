/*
 * Keeps recent readings as ready JSON text, with the times of recent inferences beside them.
 * Entries join at the back and leave from the front, by age and, for readings, also by total size.
 * m_bytes follows the summed text length, so each insertion or removal of a reading must adjust
 * it.
 */
#include "agent/reading_history.h"

#include "common/json_text.h"

namespace zarvo {

namespace {

// The whole second of the monotonic clock: one reading is kept per second.
int64_t second_of(ReadingHistory::Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::string number_text(double value) { return to_json_text(Json(value)); }

}  // namespace

void ReadingHistory::add_reading(double unix_seconds, const JsonObject& reading,
                                 Clock::time_point now) {
  // Written out before the lock is taken, so readers do not wait for the conversion.
  std::string text = to_json_text(Json(reading));
  MutexLock lock(m_mutex);
  // The first reading of a second wins: of 10.1 s and 10.9 s only the former stays, while 11.0 s
  // is kept again.
  if (!m_readings.empty() && second_of(m_readings.back().added) == second_of(now)) {
    return;
  }
  m_bytes += text.size();
  m_readings.push_back({now, unix_seconds, std::move(text)});
  // A single text over the limit empties the queue, itself included, which brings m_bytes to 0 and
  // ends the loop.
  while (m_bytes > kByteLimit) {
    m_bytes -= m_readings.front().text.size();
    m_readings.pop_front();
  }
  drop_old(now);
}

void ReadingHistory::add_inference(double unix_seconds, Clock::time_point now) {
  MutexLock lock(m_mutex);
  m_inferences.push_back({now, unix_seconds});
  drop_old(now);
}

// The readings are kept as their JSON text, so the object is joined from
// those texts rather than written anew from values on every request.
std::string ReadingHistory::to_json(Clock::time_point now) {
  std::string timestamps;
  std::string readings;
  std::string inferences;
  {
    MutexLock lock(m_mutex);
    drop_old(now);
    // Two extra bytes per reading cover the ", " separators.
    readings.reserve(m_bytes + 2 * m_readings.size());
    for (const Entry& entry : m_readings) {
      // Both lists grow in the same pass, so a timestamp and its reading share an index.
      timestamps += (timestamps.empty() ? "" : ", ") + number_text(entry.unix_seconds);
      readings += (readings.empty() ? "" : ", ") + entry.text;
    }
    for (const Mark& mark : m_inferences) {
      inferences += (inferences.empty() ? "" : ", ") + number_text(mark.unix_seconds);
    }
  }
  return "{\"timestamps\": [" + timestamps + "], \"readings\": [" + readings +
         "], \"inferences\": [" + inferences + "]}";
}

// Call with m_mutex held. An entry exactly kSpan old stays.
void ReadingHistory::drop_old(Clock::time_point now) {
  while (!m_readings.empty() && now - m_readings.front().added > kSpan) {
    m_bytes -= m_readings.front().text.size();
    m_readings.pop_front();
  }
  while (!m_inferences.empty() && now - m_inferences.front().added > kSpan) {
    m_inferences.pop_front();
  }
}

}  // namespace zarvo

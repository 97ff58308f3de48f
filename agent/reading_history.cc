#include "agent/reading_history.h"

#include <utility>

#include "common/json_text.h"
#include "store/csv_text.h"
#include "store/flat_members.h"
#include "store/history_query.h"

namespace zarvo {

namespace {

// The whole second of the monotonic clock: one reading is kept per second.
int64_t second_of(ReadingHistory::Clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
}

std::string number_text(double value) { return to_json_text(Json(value)); }

void append_item(std::string& list, std::string_view item) {
  if (!list.empty()) {
    list += ", ";
  }
  list += item;
}

// Room for the answer's names and punctuation around its lists.
constexpr size_t kAnswerFrame = 256;

// Items gathered newest first, as a list oldest first.
std::string oldest_first(const std::vector<std::string>& newest_first) {
  std::string list;
  for (auto item = newest_first.rbegin(); item != newest_first.rend(); ++item) {
    append_item(list, *item);
  }
  return list;
}

std::string result_item(double unix_seconds, const std::string& text) {
  return "{\"time\": " + number_text(unix_seconds) + ", \"result\": " + text + "}";
}

}  // namespace

void ReadingHistory::add_reading(double unix_seconds, const JsonObject& reading,
                                 Clock::time_point now) {
  std::string text = to_json_text(Json(reading));
  MutexLock lock(m_mutex);
  if (!m_readings.empty() && second_of(m_readings.back().added) == second_of(now)) {
    return;
  }
  m_bytes += text.size();
  m_readings.push_back({now, unix_seconds, std::move(text)});
  while (m_bytes > kByteLimit) {
    m_bytes -= m_readings.front().text.size();
    m_readings.pop_front();
  }
  drop_old(now);
}

void ReadingHistory::add_inference(double unix_seconds, const Json& result, Clock::time_point now) {
  const Mark mark{now, unix_seconds, to_json_text(result)};
  MutexLock lock(m_mutex);
  m_inferences.push_back(mark);
  m_last_results.push_back(mark);
  if (m_last_results.size() > kLastResults) {
    m_last_results.pop_front();
  }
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
    readings.reserve(m_bytes + 2 * m_readings.size());
    for (const Entry& entry : m_readings) {
      append_item(timestamps, number_text(entry.unix_seconds));
      append_item(readings, entry.text);
    }
    for (const Mark& mark : m_inferences) {
      append_item(inferences, number_text(mark.unix_seconds));
    }
  }
  return "{\"timestamps\": [" + timestamps + "], \"readings\": [" + readings +
         "], \"inferences\": [" + inferences + "]}";
}

// Within the bounds of the answers from disk (store/history_query.h): the
// newest kMostResults results within kResultsLimit bytes, and the newest
// readings that fit beside them in kAnswerLimit.
std::string ReadingHistory::range_json(Clock::time_point now, double after_unix_seconds) {
  std::vector<std::string> stamps;  // the lists' items, newest first
  std::vector<std::string> readings;
  std::vector<std::string> inferences;
  std::vector<std::string> results;
  size_t bytes = kAnswerFrame;
  {
    MutexLock lock(m_mutex);
    drop_old(now);
    size_t result_bytes = 0;
    for (auto mark = m_inferences.rbegin();
         mark != m_inferences.rend() && mark->unix_seconds > after_unix_seconds; ++mark) {
      inferences.push_back(number_text(mark->unix_seconds));
      bytes += inferences.back().size() + 2;
      std::string item = result_item(mark->unix_seconds, mark->text);
      if (results.size() < kMostResults && result_bytes + item.size() + 2 <= kResultsLimit) {
        result_bytes += item.size() + 2;
        results.push_back(std::move(item));
      }
    }
    bytes += result_bytes;
    for (auto entry = m_readings.rbegin();
         entry != m_readings.rend() && entry->unix_seconds > after_unix_seconds; ++entry) {
      std::string stamp = number_text(entry->unix_seconds);
      bytes += stamp.size() + entry->text.size() + 4;
      if (bytes > kAnswerLimit) {
        break;
      }
      stamps.push_back(std::move(stamp));
      readings.push_back(entry->text);
    }
  }
  return "{\"timestamps\": [" + oldest_first(stamps) + "], \"readings\": [" +
         oldest_first(readings) + "], \"inferences\": [" + oldest_first(inferences) +
         "], \"results\": [" + oldest_first(results) + "], \"step\": 1}";
}

std::vector<std::pair<double, std::string>> ReadingHistory::readings_after(
    Clock::time_point now, double after_unix_seconds) {
  std::vector<std::pair<double, std::string>> found;
  MutexLock lock(m_mutex);
  drop_old(now);
  for (const Entry& entry : m_readings) {
    if (entry.unix_seconds > after_unix_seconds) {
      found.emplace_back(entry.unix_seconds, entry.text);
    }
  }
  return found;
}

// Parsed back from the kept texts outside the lock: an export is rare, a
// reading added every second.
std::string ReadingHistory::range_csv(Clock::time_point now, double after_unix_seconds) {
  CsvTable table;
  CsvTable::Cells cells;
  for (const auto& [unix_seconds, text] : readings_after(now, after_unix_seconds)) {
    const Json reading = parse_json(text);
    cells.clear();
    for_each_flat_member(reading.as_object(), [&](const std::string& name, const Json& value) {
      cells.emplace_back(name, csv_value(value));
    });
    table.add_row(unix_seconds, cells);
  }
  return table.text();
}

std::string ReadingHistory::last_results_json() {
  std::string results;
  {
    MutexLock lock(m_mutex);
    for (const Mark& mark : m_last_results) {
      append_item(results, result_item(mark.unix_seconds, mark.text));
    }
  }
  return "{\"results\": [" + results + "]}";
}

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

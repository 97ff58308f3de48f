// The agent's history as the dashboard reads it: from the disk store while
// one is open and writing, else from the minutes kept in memory, which then
// hold what the file lacks.
#include <utility>

#include "agent/agent.h"
#include "common/json_text.h"
#include "common/timestamp.h"
#include "store/history_store.h"

namespace zarvo {

void Agent::use_history_store(std::unique_ptr<HistoryStore> store) {
  MutexLock lock(m_store_lock);
  m_store = std::move(store);
}

void Agent::close_history_store() {
  std::shared_ptr<HistoryStore> closing;
  {
    MutexLock lock(m_store_lock);
    closing = std::move(m_store);
  }
  // The last owner, since the server, the only reader, has stopped: the
  // destructor writes the queue here and now.
  closing.reset();
}

std::shared_ptr<HistoryStore> Agent::writing_store() {
  std::shared_ptr<HistoryStore> store;
  {
    MutexLock lock(m_store_lock);
    store = m_store;
  }
  return store && store->is_writing() ? store : nullptr;
}

std::string Agent::history_range_json(int64_t range_seconds) {
  const double now = unix_seconds_now();
  if (const std::shared_ptr<HistoryStore> store = writing_store()) {
    return store->query(range_seconds, now);
  }
  return m_history.range_json(ReadingHistory::Clock::now(),
                              now - static_cast<double>(range_seconds));
}

std::string Agent::history_csv(int64_t range_seconds) {
  const double now = unix_seconds_now();
  if (const std::shared_ptr<HistoryStore> store = writing_store()) {
    return store->csv(range_seconds, now);
  }
  return m_history.range_csv(ReadingHistory::Clock::now(),
                             now - static_cast<double>(range_seconds));
}

std::string Agent::recent_results_json() {
  const std::shared_ptr<HistoryStore> store = writing_store();
  if (!store) {
    return m_history.last_results_json();
  }
  JsonArray results;
  for (StoredInference& stored : store->recent_results(ReadingHistory::kLastResults)) {
    results.emplace_back(
        JsonObject{{"time", Json(stored.time)}, {"result", std::move(stored.result)}});
  }
  return to_json_text(Json(JsonObject{{"results", Json(std::move(results))}}));
}

}  // namespace zarvo

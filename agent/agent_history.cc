// The agent's history: the minutes in memory, and from start-up the file on
// disk beside them, which answers while it is writing; should it stop taking
// rows, the memory, which holds what the file lacks, answers until it takes
// them again.
#include <utility>

#include "agent/agent.h"
#include "store/history_store.h"

namespace zarvo {

namespace {

class StoredHistory final : public History {
 public:
  StoredHistory(std::shared_ptr<ReadingHistory> memory, std::unique_ptr<HistoryStore> store)
      : m_memory(std::move(memory)), m_store(std::move(store)) {}

  void add_reading(const JsonObject& reading, HistoryTime taken) override {
    m_memory->add_reading(reading, taken);
    m_store->add_reading(taken.unix_seconds, reading);
  }
  void add_result(const Json& result, HistoryTime published) override {
    m_memory->add_result(result, published);
    m_store->add_inference(published.unix_seconds, result);
  }
  void add_flagged(double first_time, const JsonObject& spell) override {
    m_store->add_flagged(first_time, spell);
  }

  std::string live_json(HistoryTime now) override { return m_memory->live_json(now); }
  std::string range_json(int64_t range_seconds, HistoryTime now) override {
    return writing() ? m_store->query(range_seconds, now.unix_seconds)
                     : m_memory->range_json(range_seconds, now);
  }
  std::string range_csv(const HistoryWindow& window, CsvForm form, HistoryTime now) override {
    return writing() ? m_store->csv(window, form, now.unix_seconds)
                     : m_memory->range_csv(window, form, now);
  }
  // From the file even while it cannot be written: memory keeps no spells.
  std::optional<std::string> anomalies_json(int64_t range_seconds, HistoryTime now,
                                            const std::vector<std::string>& learning) override {
    return m_store->anomalies(range_seconds, now.unix_seconds, learning);
  }
  int64_t reach_seconds() override { return int64_t{m_store->history_days()} * 86400; }
  std::string last_results_json() override {
    return writing() ? m_store->recent_results_json(kLastResults) : m_memory->last_results_json();
  }
  std::optional<StoredPoints> stored_points(int64_t from, int64_t to, size_t most) override {
    return m_store->points(from, to, most);
  }
  HistorySaving saving() override { return m_store->saving(); }

 private:
  bool writing() { return m_store->is_writing(); }

  const std::shared_ptr<ReadingHistory> m_memory;
  const std::unique_ptr<HistoryStore> m_store;
};

}  // namespace

void Agent::use_history_store(std::unique_ptr<HistoryStore> store) {
  if (!store) {
    return;
  }
  auto stored = std::make_shared<StoredHistory>(m_memory, std::move(store));
  // The file keeps the verdicts: the detector keeps no second record.
  m_anomalies.keep_timeline(false);
  MutexLock lock(m_history_lock);
  m_history = std::move(stored);
}

void Agent::close_history_store() {
  std::shared_ptr<History> closing;
  {
    MutexLock lock(m_history_lock);
    closing = std::exchange(m_history, m_memory);
  }
  m_anomalies.keep_timeline(true);
  // The last owner, since the server, the only reader, has stopped: the
  // store's destructor writes its queue here and now.
  closing.reset();
}

std::shared_ptr<History> Agent::history() {
  MutexLock lock(m_history_lock);
  return m_history;
}

void Agent::add_to_history(const JsonObject& reading, HistoryTime taken) {
  MutexLock lock(m_history_lock);
  m_history->add_reading(reading, taken);
}

void Agent::add_to_history(const Json& result, HistoryTime published) {
  MutexLock lock(m_history_lock);
  m_history->add_result(result, published);
}

void Agent::add_spell_to_history(double first_time, const JsonObject& spell) {
  MutexLock lock(m_history_lock);
  m_history->add_flagged(first_time, spell);
}

std::string Agent::history_json() { return history()->live_json(HistoryTime::now()); }

std::string Agent::history_range_json(int64_t range_seconds) {
  const std::shared_ptr<History> answering = history();
  return with_saving(answering->range_json(range_seconds, HistoryTime::now()),
                     answering->saving());
}

std::string Agent::history_csv(const HistoryWindow& window, CsvForm form) {
  return history()->range_csv(window, form, HistoryTime::now());
}

int64_t Agent::history_reach_seconds() { return history()->reach_seconds(); }

std::string Agent::recent_results_json() { return history()->last_results_json(); }

std::optional<StoredPoints> Agent::stored_points(int64_t from, int64_t to, size_t most) {
  return history()->stored_points(from, to, most);
}

}  // namespace zarvo

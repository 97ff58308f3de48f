/*
 * Runs real agents with stubbed collectors and backend calls, and checks what their detached
 * workers publish, log and do on stop and restart. The fixture builds the agent and stops it after
 * the test body, so a collector held at a Gate has to be let through before then. Because the
 * workers run on their own threads, results that take time are polled with eventually, while
 * values that start_worker or restart_worker writes itself are checked directly after the call.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "agent/agent.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;

// A gate that holds collector calls until the test opens it.
class Gate {
 public:
  // The gate stays open once opened, so later calls of pass return without waiting.
  void open() EXCLUDES(m_mutex) {
    {
      MutexLock lock(m_mutex);
      m_open = true;
    }
    m_changed.signal_all();
  }
  void pass() EXCLUDES(m_mutex) {
    MutexLock lock(m_mutex);
    // The loop checks the flag again after each wake-up, since a condition variable may wake
    // without a signal.
    while (!m_open) {
      m_changed.wait(m_mutex);
    }
  }

 private:
  Mutex m_mutex;
  CondVar m_changed;
  bool m_open GUARDED_BY(m_mutex) = false;
};

AgentState state_of(Agent& agent) { return agent.state(); }

class WorkerControl : public ::testing::Test {
 protected:
  // The same collector serves the host and the serial path, so a test controls the readings
  // whichever worker the settings lead to. The agent is also kept in m_agent for TearDown.
  std::shared_ptr<Agent> make_agent(std::function<JsonObject()> collect, Settings settings) {
    AgentServices services;
    services.collect_host = collect;
    services.collect_serial = [collect](const AgentSettings&) { return collect(); };
    services.send_inference = [](const std::string&, const std::string&, const Json&,
                                 const JsonObject*) { return Json(JsonObject{{"ok", true}}); };
    services.prewarm = [](const std::string&, const std::string&) { return Json(); };
    m_agent = Agent::create({.settings = std::move(settings)}, std::move(services));
    return m_agent;
  }

  // This runs after a failed ASSERT too, so a test that leaves early still has its current worker
  // stopped. A worker blocked in its collector would use up the ten seconds and fail the test
  // here.
  void TearDown() override {
    if (m_agent) {
      m_agent->request_stop();
      EXPECT_TRUE(m_agent->wait_for_current_worker(10s));
    }
  }

  LogCapture m_log{"[%l] %v"};  // outlives the workers, which TearDown stops
  std::shared_ptr<Agent> m_agent;
};

// Without an api_key the local metrics worker is chosen, so the state names psutil as the backend
// although the settings ask for serial.
TEST_F(WorkerControl, LocalMetricsWorkerPublishesHostReadingsWhateverTheBackend) {
  auto agent = make_agent([] { return JsonObject{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}}; },
                          Settings{{"service", "maintenance"}, {"backend", "serial"}});
  agent->start_worker();
  ASSERT_TRUE(eventually([&] { return state_of(*agent).running; }));

  const AgentState state = state_of(*agent);
  EXPECT_EQ(state.service, Json("maintenance"));
  EXPECT_EQ(state.backend, "psutil");
  EXPECT_FALSE(state.has_api_key);
  EXPECT_EQ(state.api_key_masked, "");
  EXPECT_EQ(state.latest_reading, (JsonObject{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}}));
  EXPECT_FALSE(state.timestamp.empty());
  // Members the local worker leaves alone.
  EXPECT_EQ(state.infer_interval, 300);
  EXPECT_EQ(state.seconds_until_next, 300);
  EXPECT_EQ(state.buffer_size, 0);
  EXPECT_TRUE(state.last_inference.is_null());
}

TEST_F(WorkerControl, StateKeepsInitialValuesUntilTheFirstRoundEnds) {
  // Objects used by the collector are shared, not captured by reference: the worker may call it
  // until TearDown, when the locals of the test body are already gone.
  auto gate = std::make_shared<Gate>();
  auto agent = make_agent(
      [gate] {
        gate->pass();
        return JsonObject{{"cpu_percent", 1.0}};
      },
      Settings{{"api_key", "YOUR_API_KEY_HERE"}});
  agent->start_worker();

  // The gate holds the first collection, so this state cannot already contain a reading. The
  // placeholder key counts as unusable and is shown as an empty mask.
  const AgentState before = state_of(*agent);
  EXPECT_FALSE(before.running);
  EXPECT_FALSE(before.has_api_key);
  EXPECT_EQ(before.api_key_masked, "");
  EXPECT_TRUE(before.latest_reading.empty());
  EXPECT_EQ(before.timestamp, "");
  // With position 0, rfind looks for the text at the very start only, so this tests the prefix and
  // ignores the rest of the JSON.
  EXPECT_EQ(agent->state_json().rfind("{\"running\": false, \"service\": \"voltmere\"", 0), 0u)
      << agent->state_json();

  gate->open();
  EXPECT_TRUE(eventually([&] { return state_of(*agent).running; }));
}

TEST_F(WorkerControl, StartRecordsTheMaskedKey) {
  auto gate = std::make_shared<Gate>();
  auto agent = make_agent(
      [gate] {
        gate->pass();
        return JsonObject{};
      },
      Settings{{"api_key", "0123456789abcdefghijklmnopqrstuvwxyz"}, {"service", "x"}});
  agent->start_worker();
  const AgentState state = state_of(*agent);
  // The 36-character key keeps its first ten and last four characters. start_worker writes the
  // mask before it launches the thread, so no polling is needed.
  EXPECT_EQ(state.api_key_masked, "0123456789****wxyz");
  EXPECT_EQ(state.service, Json("x"));
  // Without this the worker would stay blocked in pass and TearDown's wait would fail.
  gate->open();
}

TEST_F(WorkerControl, FailedCollectionIsLoggedAndPublishesNothing) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto agent = make_agent(
      [calls]() -> JsonObject {
        ++*calls;
        throw std::runtime_error("cannot read /proc/meminfo: No such file");
      },
      Settings{});
  agent->start_worker();
  ASSERT_TRUE(eventually([&] { return calls->load() >= 1; }));
  // The count rises before the throw and the log line comes after it, so seeing a call does not
  // yet mean that the line is there.
  ASSERT_TRUE(eventually([&] { return m_log.text().find("Local collect") != std::string::npos; }));

  EXPECT_TRUE(m_log.has("[error] Local collect: cannot read /proc/meminfo: No such file"))
      << m_log.text();
  EXPECT_FALSE(state_of(*agent).running);
  // The worker goes on after a failure, waiting about a second between rounds.
  EXPECT_TRUE(eventually([&] { return calls->load() >= 2; }, 3000ms));
}

TEST_F(WorkerControl, StopRequestEndsTheWorkerAtOnce) {
  auto agent = make_agent([] { return JsonObject{{"cpu_percent", 1.0}}; }, Settings{});
  agent->start_worker();
  ASSERT_TRUE(eventually([&] { return state_of(*agent).running; }));
  agent->request_stop();
  // The worker is in its one-second pause: the stop cuts it short.
  EXPECT_TRUE(agent->wait_for_current_worker(500ms));
}

TEST_F(WorkerControl, RestartWaitsForTheWorkerThenStartsItsSuccessor) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  auto agent = make_agent(
      [calls] {
        ++*calls;
        return JsonObject{{"cpu_percent", 1.0}};
      },
      Settings{{"service", "first"}});
  agent->start_worker();
  ASSERT_TRUE(eventually([&] { return state_of(*agent).running; }));

  agent->change_settings([](Settings& settings) { settings.set("service", "second"); });
  agent->restart_worker();
  // restart_worker raises this flag for the old worker, and the start of the successor clears it
  // before the call returns.
  EXPECT_FALSE(agent->restart_requested());
  EXPECT_EQ(state_of(*agent).service, Json("second"));
  // The old worker has ended by now, so further calls come from the successor.
  const int calls_after_restart = calls->load();
  EXPECT_TRUE(eventually([&] { return calls->load() > calls_after_restart; }));
}

TEST_F(WorkerControl, SupersededWorkerWritesNothingMore) {
  // The first call blocks past the restart's 5-second wait; its reading must
  // be dropped, while the successor's readings are published.
  auto gate = std::make_shared<Gate>();
  auto first_call = std::make_shared<std::atomic<bool>>(true);
  auto inside_first_call = std::make_shared<std::atomic<bool>>(false);
  auto agent = make_agent(
      [gate, first_call, inside_first_call] {
        // exchange hands true to one caller only: the first worker takes the blocking branch, and
        // the successor gets readings at once.
        if (first_call->exchange(false)) {
          *inside_first_call = true;
          gate->pass();
          return JsonObject{{"which", "superseded"}};
        }
        return JsonObject{{"which", "successor"}};
      },
      Settings{});
  agent->start_worker();
  ASSERT_TRUE(eventually([&] { return inside_first_call->load(); }));
  agent->restart_worker();  // returns after about 5 seconds with the old worker still blocked
  // The first worker has published nothing so far, so running can only have been set by the
  // successor.
  ASSERT_TRUE(eventually([&] { return state_of(*agent).running; }));
  EXPECT_EQ(state_of(*agent).latest_reading, (JsonObject{{"which", "successor"}}));

  gate->open();
  // That something is not written cannot be polled for, so the released worker gets a fixed time
  // in which its late reading would show.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(state_of(*agent).latest_reading, (JsonObject{{"which", "successor"}}));
}

}  // namespace
}  // namespace zarvo

/*
 * Runs a real agent and its worker thread against a fake outside world that records every request
 * and returns prepared answers. Each test starts a worker with chosen settings, waits with
 * eventually until the state, the log or the fake shows progress, and then checks the result. The
 * waits are needed because the worker runs alongside the test, so each one is placed on an event
 * that follows whatever is checked next. The fixture stops the worker after every test.
 */
#include "agent/sampling_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "agent/agent.h"
#include "common/json_text.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/testing/eventually.h"
#include "common/testing/log_capture.h"
#include "common/timestamp.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using testing::eventually;
using testing::LogCapture;

// Records what the worker asks of the outside world.
struct FakeWorld {
  // The worker thread fills the vectors while the test thread reads them, so both sides take this
  // lock.
  Mutex mutex;
  std::vector<JsonObject> sent GUARDED_BY(mutex);      // the newest reading of every send
  std::vector<std::string> targets GUARDED_BY(mutex);  // url | key | service of every request
  std::vector<AgentSettings> serial_settings GUARDED_BY(mutex);
  std::atomic<int> collections{0};
  // The prepared answers and the failure switch below are plain members read by the worker, so
  // tests change them only before a start or after a stop.
  Json answer = JsonObject{{"score", 0.5}};
  Json compute_status = JsonObject{{"gpu", "ready"}};
  bool collection_fails = false;

  // The callbacks capture this object by pointer, so it has to outlive the agent that holds them.
  AgentServices services() {
    AgentServices s;
    s.collect_host = [this]() -> JsonObject {
      ++collections;
      if (collection_fails) {
        throw std::runtime_error("cannot read /proc/stat");
      }
      return JsonObject{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}};
    };
    s.collect_serial = [this](const AgentSettings& settings) {
      ++collections;
      MutexLock lock(mutex);
      serial_settings.push_back(settings);
      return JsonObject{{"raw", "1"}, {"ch0", 1.0}};
    };
    s.send_inference = [this](const std::string& url, const std::string& key, const Json& service,
                              const JsonObject* newest) {
      MutexLock lock(mutex);
      // A send without a reading is recorded as an empty object, which keeps sends() equal to the
      // number of requests.
      sent.push_back(newest != nullptr ? *newest : JsonObject{});
      targets.push_back(url + " | " + key + " | " + to_json_text(service));
      return answer;
    };
    s.prewarm = [this](const std::string& url, const std::string& key) {
      MutexLock lock(mutex);
      targets.push_back("prewarm " + url + " | " + key);
      return compute_status;
    };
    return s;
  }
  size_t sends() {
    MutexLock lock(mutex);
    return sent.size();
  }
};

AgentState state_of(Agent& agent) { return agent.state(); }

class SamplingWorker : public ::testing::Test {
 protected:
  std::shared_ptr<Agent> start(Settings settings) {
    m_agent = Agent::create({.settings = std::move(settings)}, m_world.services());
    m_agent->start_worker();
    return m_agent;
  }
  // Waits for the worker to end before letting the agent go, so that nothing touches the fake
  // afterwards. Calling it twice is harmless: the second call finds no agent, which lets a test
  // stop early and still pass through TearDown.
  void stop() {
    if (m_agent) {
      m_agent->request_stop();
      EXPECT_TRUE(m_agent->wait_for_current_worker(10s));
      m_agent.reset();
    }
  }
  void TearDown() override { stop(); }

  // Members are destroyed in reverse order, so the agent goes before the log capture and the world
  // it uses.
  FakeWorld m_world;
  LogCapture m_log{"[%l] %v"};
  std::shared_ptr<Agent> m_agent;
};

const std::string kKey = "k-0123456789";

TEST_F(SamplingWorker, StartPublishesItsSettingsAndPrewarms) {
  auto agent = start(Settings{{"api_key", kKey},
                              {"api_url", "http://127.0.0.1:9//"},
                              {"service", "maintenance"},
                              {"infer_interval", 2.9},
                              {"sample_hz", 50}});
  // The first buffer count is published after the start settings and the prewarm, so everything
  // checked below is in place once it shows.
  ASSERT_TRUE(eventually([&] { return state_of(*agent).buffer_size >= 1; }));
  const AgentState state = state_of(*agent);
  EXPECT_TRUE(state.running);
  EXPECT_TRUE(state.has_api_key);
  EXPECT_EQ(state.service, Json("maintenance"));
  EXPECT_EQ(state.backend, "psutil");
  // A fractional number is cut, 2.9 to 2, and the slashes at the end of the URL are dropped.
  EXPECT_EQ(state.infer_interval, 2);
  EXPECT_EQ(state.api_url, Json("http://127.0.0.1:9"));
  EXPECT_EQ(state.api_key_masked, "********");
  EXPECT_EQ(state.latest_reading, (JsonObject{{"cpu_percent", 12.5}, {"net_bytes_sent", 512}}));
  // Any time elapsed since the start takes the countdown below 2, and cutting the fraction leaves
  // 1 at most.
  EXPECT_LE(state.seconds_until_next, 1);
  EXPECT_TRUE(m_log.has("[info] Agent: maintenance / psutil / 2s"));
  EXPECT_TRUE(m_log.has("[info] Compute: {\"gpu\": \"ready\"}"));
  MutexLock lock(m_world.mutex);
  ASSERT_FALSE(m_world.targets.empty());
  // The prewarm comes before the loop, so it is the first request recorded.
  EXPECT_EQ(m_world.targets[0], "prewarm http://127.0.0.1:9 | " + kKey);
}

TEST_F(SamplingWorker, DefaultsCountDownFromTheFullInterval) {
  auto agent = start(Settings{{"api_key", kKey}});
  ASSERT_TRUE(eventually([&] { return state_of(*agent).buffer_size >= 1; }));
  const AgentState state = state_of(*agent);
  EXPECT_EQ(state.buffer_size, 1);
  // The first round comes a moment after the start, so slightly less than 300 seconds remain,
  // which is cut to 299.
  EXPECT_EQ(state.seconds_until_next, 299);
  EXPECT_EQ(state.infer_interval, 300);
  EXPECT_EQ(state.api_url, Json("https://api.zarvo.example"));
  EXPECT_EQ(m_world.sends(), 0u);
}

TEST_F(SamplingWorker, SendsTheNewestReadingAndPublishesTheAnswer) {
  auto agent = start(Settings{{"api_key", kKey}, {"infer_interval", 0}, {"sample_hz", 50}});
  // The second send can only begin after the first answer was published, so last_inference is set
  // by then. An interval of 0 makes every round send.
  ASSERT_TRUE(eventually([&] { return m_world.sends() >= 2; }));
  const AgentState state = state_of(*agent);
  EXPECT_EQ(state.last_inference, Json(JsonObject{{"score", 0.5}}));
  EXPECT_EQ(state.seconds_until_next, 0);
  EXPECT_EQ(state.buffer_size, 1);  // emptied after every send
  EXPECT_FALSE(state.latest_reading.contains("_ts"));
  EXPECT_TRUE(m_log.has("[info] Sending 1 readings..."));
  EXPECT_TRUE(m_log.has("[info] OK: {\"score\": 0.5}"));
  MutexLock lock(m_world.mutex);
  const JsonObject& sent = m_world.sent[0];
  EXPECT_TRUE(sent.contains("_ts"));  // the client leaves it out of the payload
  EXPECT_EQ(*sent.find("cpu_percent"), Json(12.5));
  // Index 0 holds the prewarm, so the first inference is at 1. The service is recorded as JSON
  // text, hence the quotes around it.
  EXPECT_EQ(m_world.targets[1], "https://api.zarvo.example | " + kKey + " | \"voltmere\"");
}

TEST_F(SamplingWorker, TallyCountsPublishedErrorAnswersAndTheirTime) {
  m_world.answer = JsonObject{{"error", 503}, {"detail", "busy"}};
  const double before = unix_seconds_now();
  auto agent = start(Settings{{"api_key", kKey}, {"infer_interval", 0}, {"sample_hz", 50}});
  ASSERT_TRUE(eventually([&] { return agent->inference_tally().errors() >= 2; }));
  // The fake records a send before the worker publishes its answer, so the tally may trail the
  // sends but not lead them.
  EXPECT_LE(static_cast<size_t>(agent->inference_tally().errors()), m_world.sends());
  ASSERT_TRUE(agent->inference_tally().last_time().has_value());
  EXPECT_GE(*agent->inference_tally().last_time(), before);
  EXPECT_LE(*agent->inference_tally().last_time(), unix_seconds_now());

  // Answers that are not error objects move the time, not the count.
  stop();
  // Changing the answer is free of a race here because stop() has waited for the old worker.
  m_world.answer = JsonObject{{"score", 0.5}};
  // A newly created agent, whose tally is expected to start without the earlier errors.
  agent = start(Settings{{"api_key", kKey}, {"infer_interval", 0}, {"sample_hz", 50}});
  ASSERT_TRUE(eventually([&] { return agent->inference_tally().last_time().has_value(); }));
  const size_t sends = m_world.sends();
  // Two further sends mean that the answer to the first of them has been published, so an error
  // wrongly counted would show up below.
  ASSERT_TRUE(eventually([&] { return m_world.sends() >= sends + 2; }));
  EXPECT_EQ(agent->inference_tally().errors(), 0);
}

TEST_F(SamplingWorker, ErrorAnswerIsStoredWithoutTheOkLine) {
  m_world.answer = JsonObject{{"error", 401}, {"detail", "bad key"}};
  m_world.compute_status = JsonObject{{"error", "refused"}};
  auto agent = start(Settings{{"api_key", kKey}, {"infer_interval", 0}, {"sample_hz", 50}});
  ASSERT_TRUE(eventually([&] { return m_world.sends() >= 1; }));
  // The send is recorded before its answer is stored, so the state needs a wait of its own.
  ASSERT_TRUE(eventually([&] { return !state_of(*agent).last_inference.is_null(); }));
  EXPECT_EQ(state_of(*agent).last_inference, m_world.answer);
  EXPECT_EQ(m_log.text().find("OK:"), std::string::npos);
  // A failed prewarm leaves out its log line too, and the worker still goes on to sample and send.
  EXPECT_EQ(m_log.text().find("Compute:"), std::string::npos);
}

TEST_F(SamplingWorker, StopMarksStoppedAndSendsWhatIsLeft) {
  auto agent = start(Settings{{"api_key", kKey}, {"sample_hz", 50}});
  // The default interval of 300 seconds is far from over, so the one send counted below can only
  // be the closing one.
  ASSERT_TRUE(eventually([&] { return state_of(*agent).buffer_size >= 3; }));
  stop();
  EXPECT_EQ(m_world.sends(), 1u);
  EXPECT_TRUE(m_log.has("[info] Agent thread stopped."));
  EXPECT_EQ(m_log.text().find("Sending"), std::string::npos);  // the last send is not announced
}

TEST_F(SamplingWorker, StopAfterRestartLeavesRunningToTheSuccessor) {
  auto agent = start(Settings{{"api_key", kKey}, {"sample_hz", 50}});
  ASSERT_TRUE(eventually([&] { return state_of(*agent).running; }));
  agent->restart_worker();
  // The successor marked itself running; the old worker's stop wrote nothing.
  ASSERT_TRUE(eventually([&] { return m_log.has("[info] Agent thread stopped."); }));
  EXPECT_TRUE(eventually([&] { return state_of(*agent).running; }));
  // Leaves time for a late write to the flag to appear before it is checked again.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(state_of(*agent).running);
}

TEST_F(SamplingWorker, UnknownBackendEndsTheWorkerBeforeItRuns) {
  // Backend names are compared exactly: "psutil" is accepted, the same word in capitals is not.
  auto agent = start(Settings{{"api_key", kKey}, {"backend", "PSUTIL"}});
  ASSERT_TRUE(agent->wait_for_current_worker(5s));
  EXPECT_TRUE(m_log.has("[error] Unknown backend 'PSUTIL'"));
  const AgentState state = state_of(*agent);
  EXPECT_FALSE(state.running);
  EXPECT_TRUE(state.has_api_key);  // written by worker control
  EXPECT_EQ(m_world.collections.load(), 0);
  // The early return skips the closing log line along with the closing send.
  EXPECT_EQ(m_log.text().find("Agent thread stopped."), std::string::npos);
}

TEST_F(SamplingWorker, ApiUrlThatIsNotTextEndsTheWorker) {
  auto agent = start(Settings{{"api_key", kKey}, {"api_url", 5}});
  ASSERT_TRUE(agent->wait_for_current_worker(5s));
  // Looks only for the start of the line, since the rest is the wording of the rule that was
  // broken.
  EXPECT_NE(m_log.text().find("[error] Invalid api_url 5"), std::string::npos) << m_log.text();
  EXPECT_FALSE(state_of(*agent).running);
}

TEST_F(SamplingWorker, UnusableRatesFallBackToTheirDefaults) {
  // Each row starts a worker with one unusable value and names the log line expected for it. Text
  // "5.5" is refused for the whole-number interval, whereas the number 2.9 in an earlier test is
  // cut.
  const struct {
    const char* key;
    Json value;
    std::string line;
  } cases[] = {
      {"sample_hz", Json("fast"), "[error] Invalid sample_hz \"fast\": using the default 1"},
      {"sample_hz", Json(0), "[error] Invalid sample_hz 0: using the default 1"},
      {"sample_hz", Json(-2.0), "[error] Invalid sample_hz -2.0: using the default 1"},
      {"sample_hz", Json(), "[error] Invalid sample_hz null: using the default 1"},
      {"infer_interval", Json("5.5"), "[error] Invalid infer_interval \"5.5\": using the default 300"},
  };
  for (const auto& c : cases) {
    auto agent = start(Settings{{"api_key", kKey}, {c.key, c.value}});
    ASSERT_TRUE(eventually([&] { return state_of(*agent).running; })) << c.line;
    // One log capture serves all rows, so the check relies on every row having a different line.
    EXPECT_TRUE(m_log.has(c.line)) << m_log.text();
    // Holds for the sample_hz rows as well, because they leave the interval unset.
    EXPECT_EQ(state_of(*agent).infer_interval, 300) << c.line;
    stop();
  }
}

TEST_F(SamplingWorker, FailedRoundsAreLoggedAndTheWorkerGoesOn) {
  m_world.collection_fails = true;
  auto agent = start(Settings{{"api_key", kKey}, {"sample_hz", 50}});
  // The second attempt comes only after the one-second pause that follows a failure, so the wait
  // allows four seconds.
  ASSERT_TRUE(eventually([&] { return m_world.collections.load() >= 2; }, 4000ms));
  EXPECT_TRUE(m_log.has("[error] Collection error: cannot read /proc/stat"));
  EXPECT_TRUE(state_of(*agent).running);
  // The collector throws before anything is appended, so a failed round adds nothing to the count.
  EXPECT_EQ(state_of(*agent).buffer_size, 0);
}

TEST_F(SamplingWorker, SerialBackendReadsTheCurrentSettingsEveryRound) {
  auto agent = start(Settings{{"api_key", kKey}, {"backend", "serial"}, {"sample_hz", 50}});
  ASSERT_TRUE(eventually([&] { return m_world.collections.load() >= 1; }));
  agent->change_settings([](Settings& s) { s.set("serial_port", "/dev/ttyACM7"); });
  // The lock is taken anew for each try and released in between, since the serial collector needs
  // it to record its settings.
  ASSERT_TRUE(eventually([&] {
    MutexLock lock(m_world.mutex);
    return !m_world.serial_settings.empty() &&
           m_world.serial_settings.back().serial_port == "/dev/ttyACM7";
  }));
  EXPECT_EQ(state_of(*agent).backend, "serial");
  // The changed port can only appear in a round after the first, so at least one reading has been
  // published by now.
  EXPECT_EQ(state_of(*agent).latest_reading, (JsonObject{{"raw", "1"}, {"ch0", 1.0}}));
}

}  // namespace
}  // namespace zarvo

/*
 * Runs a RemoteWriter against a transport in memory and checks what a receiver would get.
 * FakeReceiver keeps each request and answers from a function of the test's; decoded() turns a
 * kept body back into series, so the checks work on the wire bytes and not on the writer's own
 * encoder. The answers and the source's functions run on the writer's thread while the test's
 * thread changes or reads the same state, which is why that state is atomic or behind a lock.
 * Times are real: intervals are short where several rounds are wanted and long where one round
 * must be all there is. Tests call stop() before they read final figures, since a request is seen
 * by the test before its answer has reached the writer.
 */
#include "remote/remote_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <snappy.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "common/mutex.h"
#include "common/testing/log_capture.h"
#include "common/testing/temp_dir.h"
#include "inference/http_transport.h"
#include "remote/delivery_record.h"
#include "remote/stored_series.h"
#include "store/store_testing.h"

namespace zarvo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// A reader of the WriteRequest wire format of its own, to see what a
// receiver would.
class WireReader {
 public:
  // Keeps a view only, so the string behind it must outlive the reader and the readers made from
  // its bytes(); in decoded() that string is `message`.
  explicit WireReader(std::string_view bytes) : m_bytes(bytes) {}
  bool done() const { return m_at >= m_bytes.size(); }
  // Seven bits a byte, lowest group first, the top bit meaning that more follow: 0xAC 0x02 gives
  // 0x2C + (2 << 7) = 300. It reads ten bytes at most, and at() throws on input that ends too
  // early.
  uint64_t varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const auto byte = static_cast<unsigned char>(m_bytes.at(m_at++));
      value |= uint64_t{byte & 0x7fu} << shift;
      if (byte < 0x80) {
        break;
      }
    }
    return value;
  }
  // A length and then that many bytes. substr() shortens a length that goes past the end, and m_at
  // then lies beyond the bytes, which is why done() compares with >=.
  std::string_view bytes() {
    const size_t size = varint();
    const std::string_view out = m_bytes.substr(m_at, size);
    m_at += size;
    return out;
  }
  // The wire has the lowest byte first; putting the bits together by shifts gives the same double
  // whatever the byte order of the machine.
  double fixed64() {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) {
      bits |= uint64_t{static_cast<unsigned char>(m_bytes.at(m_at++))} << (8 * i);
    }
    return std::bit_cast<double>(bits);
  }

 private:
  std::string_view m_bytes;
  size_t m_at = 0;
};

// Undoes the snappy compression, then reads the message by its keys, each being field number << 3
// | wire type. The checks are stricter than protobuf: a label must have its name before its value,
// a sample its value before its timestamp, and an unexpected key fails the test.
std::vector<TimeSeries> decoded(const std::string& body) {
  std::string message;
  EXPECT_TRUE(snappy::Uncompress(body.data(), body.size(), &message));
  std::vector<TimeSeries> out;
  WireReader request(message);
  while (!request.done()) {
    // Field 1 with wire type 2 (length-delimited), thus 10: one series of the request.
    EXPECT_EQ(request.varint(), (1u << 3) | 2);
    WireReader series(request.bytes());
    TimeSeries one;
    while (!series.done()) {
      const uint64_t key = series.varint();
      // Taken before the key is looked at, because labels and samples are both length-delimited.
      WireReader part(series.bytes());
      if (key == ((1u << 3) | 2)) {
        Label label;
        EXPECT_EQ(part.varint(), (1u << 3) | 2);
        label.name = part.bytes();
        EXPECT_EQ(part.varint(), (2u << 3) | 2);
        label.value = part.bytes();
        one.labels.push_back(label);
      } else {
        EXPECT_EQ(key, (2u << 3) | 2);
        Sample sample;
        // Wire type 1 is eight fixed bytes, so the key is 9; the timestamp below is a varint, type
        // 0, with key 16.
        EXPECT_EQ(part.varint(), (1u << 3) | 1);
        sample.value = part.fixed64();
        EXPECT_EQ(part.varint(), (2u << 3) | 0);
        sample.timestamp_ms = static_cast<int64_t>(part.varint());
        one.samples.push_back(sample);
      }
    }
    out.push_back(one);
  }
  return out;
}

// A map, so that comparisons don't depend on the order of the headers. Of a name that comes twice,
// the last value stays.
std::map<std::string, std::string> header_map(const ServiceRequest& request) {
  std::map<std::string, std::string> out;
  for (const HttpHeader& header : request.headers) {
    out[header.name] = header.value;
  }
  return out;
}

// Gives "(none)" for a missing label, so that a failed comparison shows the label was absent and
// not empty.
std::string label_of(const TimeSeries& series, const std::string& name) {
  for (const Label& label : series.labels) {
    if (label.name == name) {
      return label.value;
    }
  }
  return "(none)";
}

int64_t now_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Answers as `answer` says, and keeps every request.
class FakeReceiver final : public HttpTransport {
 public:
  using Answer = std::function<ServiceAnswer(size_t index, const ServiceRequest&)>;
  explicit FakeReceiver(Answer answer) : m_answer(std::move(answer)) {}

  // The request is kept and signalled before it is answered, so wait_for() sees it even when the
  // answer throws or hangs. `index` counts from 0 in order of arrival.
  ServiceAnswer perform(const ServiceRequest& request) override EXCLUDES(m_lock) {
    size_t index;
    {
      MutexLock lock(m_lock);
      index = m_requests.size();
      m_requests.push_back(request);
      m_changed.signal_all();
    }
    // Called with the lock released: an answer that hangs would otherwise block wait_for() and
    // requests() too.
    return m_answer(index, request);
  }

  // Waits until `count` requests have come, at most 20 s; gives them.
  std::vector<ServiceRequest> wait_for(size_t count) EXCLUDES(m_lock) {
    // One deadline for the whole wait, so that requests coming in don't prolong it. After it the
    // caller gets what there is, perhaps fewer than `count`; it can also be more.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    MutexLock lock(m_lock);
    while (m_requests.size() < count && m_changed.wait_until(m_lock, deadline)) {
    }
    return m_requests;
  }

  std::vector<ServiceRequest> requests() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    return m_requests;
  }

 private:
  const Answer m_answer;
  Mutex m_lock;
  CondVar m_changed;
  std::vector<ServiceRequest> m_requests GUARDED_BY(m_lock);
};

ServiceAnswer status(int code, std::string body = "", std::string retry_after = "") {
  return ServiceAnswer{code, std::move(body), std::move(retry_after)};
}

// Two live samples a round with fixed values, so rounds differ in their timestamps only. The
// history is there but empty, which is not the same as none: the writer has no cause to ask again
// later.
RemoteWriteSource two_points() {
  return {[] {
            return std::vector<MetricSample>{
                {.name = "zarvo_up", .value = 1},
                {.name = "zarvo_temperature_celsius", .labels = {{"sensor", "cpu0"}}, .value = 41.5}};
          },
          [](int64_t, int64_t, size_t) { return StoredSeries{}; }};
}

// The labels are deliberately out of alphabetical order, so the tests see whether the writer sorts
// them. Nothing connects to the URL, as the transport is a fake.
RemoteWriteOptions options_every(std::chrono::milliseconds interval) {
  RemoteWriteOptions options;
  options.url = "http://127.0.0.1:9/api/v1/write";
  options.interval = interval;
  options.labels = {{"job", "zarvo"}, {"instance", "pc-1"}, {"room", "b2"}};
  return options;
}

TEST(RemoteWriter, SendsTheLiveSeriesWithTheirLabelsAndTheProtocolsHeaders) {
  auto receiver = std::make_shared<FakeReceiver>([](size_t, auto&) { return status(204); });
  // Long enough for the first round to be the only one, on which the count of 2 samples below
  // relies.
  RemoteWriteOptions options = options_every(10s);
  options.token = "s3cret-token";
  // Cut to the whole second, so it is never later than the first sample's time.
  const int64_t before = now_seconds() * 1000;
  RemoteWriter writer(options, two_points(), receiver);
  const std::vector<ServiceRequest> sent = receiver->wait_for(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, HttpMethod::post);
  EXPECT_EQ(sent[0].url, options.url);
  // Compares the whole map, so a header too many fails as well as one missing.
  EXPECT_EQ(header_map(sent[0]),
            (std::map<std::string, std::string>{{"Authorization", "Bearer s3cret-token"},
                                                {"Content-Encoding", "snappy"},
                                                {"Content-Type", "application/x-protobuf"},
                                                {"User-Agent", "zarvo-desktop/1.2.0"},
                                                {"X-Prometheus-Remote-Write-Version", "0.1.0"}}));
  for (const HttpHeader& header : sent[0].headers) {
    EXPECT_EQ(header.scope, header.name == "Authorization" ? HeaderScope::request_origin
                                                           : HeaderScope::any_origin)
        << header.name;
  }
  const std::vector<TimeSeries> series = decoded(sent[0].body);
  ASSERT_EQ(series.size(), 2u);
  // Labels must be sorted by name, as remote write demands; "__name__" comes first because '_'
  // sorts before the lower-case letters. In the second series the sample's own "sensor" is sorted
  // in among the writer's labels.
  EXPECT_EQ(series[0].labels, (std::vector<Label>{{"__name__", "zarvo_up"},
                                                  {"instance", "pc-1"},
                                                  {"job", "zarvo"},
                                                  {"room", "b2"}}));
  EXPECT_EQ(series[1].labels, (std::vector<Label>{{"__name__", "zarvo_temperature_celsius"},
                                                  {"instance", "pc-1"},
                                                  {"job", "zarvo"},
                                                  {"room", "b2"},
                                                  {"sensor", "cpu0"}}));
  ASSERT_EQ(series[1].samples.size(), 1u);
  EXPECT_EQ(series[1].samples[0].value, 41.5);
  EXPECT_GE(series[1].samples[0].timestamp_ms, before);
  // now_seconds() cuts the fraction off, so the second after it is the upper bound.
  EXPECT_LE(series[1].samples[0].timestamp_ms, (now_seconds() + 1) * 1000);
  writer.stop();
  const RemoteWriteStatus figures = writer.status();
  EXPECT_EQ(figures.samples, 2u);
  EXPECT_EQ(figures.failures, 0u);
  ASSERT_TRUE(figures.last_success_time.has_value());
  EXPECT_GE(*figures.last_success_time, static_cast<double>(before) / 1000);
}

TEST(RemoteWriter, RetriesA500AndA429WithTheSameSamples) {
  auto receiver = std::make_shared<FakeReceiver>([](size_t index, auto&) {
    // The "0" asks for no wait after the 429; after the 500, without a Retry-After, the writer's
    // own back-off applies.
    return index == 0 ? status(500, "busy") : index == 1 ? status(429, "", "0") : status(204);
  });
  // The interval is longer than the 20 s wait_for() allows, so the three requests can't be from
  // different rounds.
  RemoteWriter writer(options_every(30s), two_points(), receiver);
  const std::vector<ServiceRequest> sent = receiver->wait_for(3);
  ASSERT_EQ(sent.size(), 3u);
  // Equal bodies mean equal timestamps: a retry sends the samples as first taken and doesn't take
  // new ones.
  EXPECT_EQ(sent[1].body, sent[0].body);
  EXPECT_EQ(sent[2].body, sent[0].body);
  writer.stop();
  EXPECT_EQ(writer.status().samples, 2u);
  EXPECT_EQ(writer.status().failures, 2u);
}

TEST(RemoteWriter, DropsWhatTheReceiverRefusesAndGoesOnWithTheNextSamples) {
  auto receiver = std::make_shared<FakeReceiver>(
      [](size_t index, auto&) { return index == 0 ? status(400, "out of bounds") : status(204); });
  RemoteWriter writer(options_every(300ms), two_points(), receiver);
  const std::vector<ServiceRequest> sent = receiver->wait_for(2);
  ASSERT_EQ(sent.size(), 2u);
  // The next interval's samples, not the refused ones again.
  EXPECT_NE(decoded(sent[1].body)[0].samples, decoded(sent[0].body)[0].samples);
  writer.stop();
  EXPECT_EQ(writer.status().failures, 1u);
}

TEST(RemoteWriter, AfterAnOutageTheStoredReadingsOfItFollowOldestFirstInBatches) {
  // Switched by the test's thread while the writer's thread reads it.
  std::atomic<bool> reachable = false;
  auto receiver = std::make_shared<FakeReceiver>([&](size_t, auto&) {
    if (!reachable) {
      // Throwing stands for no answer at all, the other way besides a status in which a request
      // can fail.
      throw HttpError("could not connect to 127.0.0.1 port 9");
    }
    return status(204);
  });
  struct Asked {
    int64_t from, to;
    size_t most;
  };
  Mutex asked_lock;
  std::vector<Asked> asked;
  RemoteWriteSource source = two_points();
  // One stored reading a second; its one series carries the reading's time.
  source.stored = [&](int64_t from, int64_t to, size_t most) {
    {
      MutexLock lock(asked_lock);
      asked.push_back({from, to, most});
    }
    StoredSeries stored;
    TimeSeries cpu{{{"__name__", "zarvo_cpu_percent"}}, {}};
    // Keeps the contract of `stored`: `to` itself is left out and at most `most` points are given.
    // With from 100, to 103 and most 1, only second 100 comes back, and the writer must ask again
    // from 101.
    for (int64_t second = from; second < to && stored.readings < most; ++second) {
      cpu.samples.push_back({static_cast<double>(second % 100), second * 1000});
      stored.readings += 1;
      stored.last_second = second;
    }
    stored.series.push_back(cpu);
    return stored;
  };
  RemoteWriteOptions options = options_every(200ms);
  options.backfill_batch = 1;
  const int64_t outage_start = now_seconds();
  RemoteWriter writer(options, source, receiver);
  // Long enough to cross two second boundaries, so there is more than one stored second to fill
  // in.
  std::this_thread::sleep_for(2200ms);
  // Read before the receiver becomes reachable, so that the first request to succeed can't be at a
  // lower index.
  const size_t failed = receiver->requests().size();
  reachable = true;
  const int64_t outage_end = now_seconds() + 1;
  // Live samples, then each second of the outage in a batch of its own.
  std::vector<ServiceRequest> sent = receiver->wait_for(failed + 4);
  writer.stop();
  // Read again after the stop, to take in what was sent since wait_for() returned.
  sent = receiver->requests();
  std::vector<int64_t> backfilled;
  for (size_t i = failed; i < sent.size(); ++i) {
    for (const TimeSeries& series : decoded(sent[i].body)) {
      if (label_of(series, "__name__") == "zarvo_cpu_percent") {
        EXPECT_EQ(label_of(series, "room"), "b2");
        for (const Sample& sample : series.samples) {
          backfilled.push_back(sample.timestamp_ms / 1000);
        }
      }
    }
  }
  // With fewer than two, the loop below would compare nothing and pass.
  ASSERT_GE(backfilled.size(), 2u);
  EXPECT_EQ(backfilled[0], outage_start);
  for (size_t i = 1; i < backfilled.size(); ++i) {
    // Each second follows the one before: with one point a batch, a step that is wrong between
    // batches shows as a second repeated or left out.
    EXPECT_EQ(backfilled[i], backfilled[i - 1] + 1) << i;
  }
  EXPECT_LT(backfilled.back(), outage_end);
  // The first request after the outage is the live one.
  EXPECT_EQ(label_of(decoded(sent[failed].body)[0], "__name__"), "zarvo_up");
  // stop() may leave the thread running when its wait runs out, so the lock is still taken.
  MutexLock lock(asked_lock);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0].from, outage_start);
  EXPECT_EQ(asked[0].most, 1u);
  EXPECT_GT(writer.status().failures, 0u);
}

TEST(RemoteWriter, BackfillGoesNoFurtherBackThanItsLimit) {
  std::atomic<bool> reachable = false;
  auto receiver = std::make_shared<FakeReceiver>([&](size_t, auto&) {
    return reachable ? status(204) : status(503);
  });
  std::atomic<int64_t> first_asked = 0;
  RemoteWriteSource source = two_points();
  source.stored = [&](int64_t from, int64_t, size_t) {
    // Made anew in each call, because a failed exchange overwrites it. Only the first call finds 0
    // in first_asked, so later questions don't replace the first one's start.
    int64_t none = 0;
    first_asked.compare_exchange_strong(none, from);
    return StoredSeries{};
  };
  RemoteWriteOptions options = options_every(200ms);
  // Shorter than the outage of 3.5 s, so filling from the outage's start would ask for too early a
  // second.
  options.backfill = 1s;
  RemoteWriter writer(options, source, receiver);
  std::this_thread::sleep_for(3500ms);
  reachable = true;
  const int64_t recovered = now_seconds();
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  // The history is empty, so a question to it brings no request that wait_for() could wait for;
  // hence the polling.
  while (first_asked == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  writer.stop();
  ASSERT_NE(first_asked, 0);
  // The limit counts back from the time of the filling, which is not before `recovered`; the
  // earliest start allowed is thus one second before it.
  EXPECT_GE(first_asked, recovered - 1);
}

TEST(RemoteWriter, AStopDuringAHungSendReturnsAndNothingIsSentAfterIt) {
  std::atomic<bool> release = false;
  auto receiver = std::make_shared<FakeReceiver>([&](size_t, auto&) {
    while (!release) {
      std::this_thread::sleep_for(10ms);
    }
    return status(204);
  });
  auto writer = std::make_unique<RemoteWriter>(options_every(50ms), two_points(), receiver);
  receiver->wait_for(1);
  writer->stop();  // waits for the hung send at most kRemoteWriteStopWait
  // Runs the destructor, which stops a second time while the send still hangs. The thread goes on
  // using the receiver, which the test's shared pointer keeps alive.
  writer.reset();
  // Only after the writer is gone, so that the hung request returns to a thread that has been left
  // to itself.
  release = true;
  // Time for six intervals of 50 ms, in which a thread that didn't heed the stop would send again.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(receiver->requests().size(), 1u);
}

TEST(RemoteWriter, ASourceThatFailsCostsThatRoundOnly) {
  auto receiver = std::make_shared<FakeReceiver>([](size_t, auto&) { return status(204); });
  std::atomic<int> rounds = 0;
  RemoteWriteSource source = two_points();
  source.live = [&] {
    if (rounds++ == 0) {
      // Thrown on the writer's thread, where an exception that nobody catches would end the whole
      // program.
      throw std::runtime_error("no state yet");
    }
    return std::vector<MetricSample>{{.name = "zarvo_up", .value = 1}};
  };
  RemoteWriter writer(options_every(100ms), source, receiver);
  // The first round yields no samples, so this request shows that a later round still took place.
  EXPECT_EQ(receiver->wait_for(1).size(), 1u);
  writer.stop();
}

TEST(RemoteWriter, ATokenThatNoHeaderCanHoldSendsNothing) {
  auto receiver = std::make_shared<FakeReceiver>([](size_t, auto&) { return status(204); });
  RemoteWriteOptions options = options_every(50ms);
  // A line break can't be part of a header's value. The writer must then send nothing at all,
  // rather than send without the token.
  options.token = "two\nlines";
  RemoteWriter writer(options, two_points(), receiver);
  // Six intervals, so later rounds are covered as well as the first.
  std::this_thread::sleep_for(300ms);
  writer.stop();
  EXPECT_TRUE(receiver->requests().empty());
}

TEST(RemoteWriter, TheBackoffGoesOnAcrossIntervals) {
  // Without it, every 100 ms interval would try the failing receiver again.
  const struct {
    const char* retry_after;
    size_t most_attempts;
  } cases[] = {{"", 3}, {"2", 1}};
  for (const auto& c : cases) {
    auto receiver = std::make_shared<FakeReceiver>(
        [&](size_t, auto&) { return status(503, "", c.retry_after); });
    RemoteWriter writer(options_every(100ms), two_points(), receiver);
    std::this_thread::sleep_for(1800ms);
    writer.stop();
    // The own back-off: at once, 1 s later, then 2 s after that.
    EXPECT_GE(receiver->requests().size(), 1u) << c.retry_after;
    EXPECT_LE(receiver->requests().size(), c.most_attempts) << c.retry_after;
  }
}

// A receiver that can be reached or not, and the seconds the writer asked
// the history for.
struct Outage {
  std::atomic<bool> reachable = true;
  // The answer holds `this`, so an Outage must stay where it is and outlive its writers. The tests
  // declare it before the writer, which is therefore destroyed first.
  std::shared_ptr<FakeReceiver> receiver = std::make_shared<FakeReceiver>([this](size_t, auto&) {
    if (!reachable) {
      throw HttpError("could not connect to 127.0.0.1 port 9");
    }
    return status(204);
  });
  Mutex lock;
  std::vector<int64_t> asked_from GUARDED_BY(lock);

  RemoteWriteSource source() {
    RemoteWriteSource source = two_points();
    // Keeps only where each question starts. The empty answer counts as a gap filled, so the
    // writer can go on without any stored samples.
    source.stored = [this](int64_t from, int64_t, size_t) {
      MutexLock hold(lock);
      asked_from.push_back(from);
      return StoredSeries{};
    };
    return source;
  }
  std::vector<int64_t> asked() {
    MutexLock hold(lock);
    return asked_from;
  }
};

// Polls for the first question to the history. After 20 s it gives an empty vector, which the
// callers check before they look at asked[0].
std::vector<int64_t> wait_until_asked(Outage& outage) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (outage.asked().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return outage.asked();
}

TEST(RemoteWriter, AnOutageOutlivesTheRunThatSawIt) {
  testing::TempDir dir;
  RemoteWriteOptions options = options_every(200ms);
  options.record_path = dir.path() / "remote-write.json";
  Outage outage;
  outage.reachable = false;
  const int64_t outage_start = now_seconds();
  {
    RemoteWriter writer(options, outage.source(), outage.receiver);
    // By the second attempt the writer has seen the first one fail, so the outage is known to it
    // before it is stopped.
    outage.receiver->wait_for(2);
  }  // stopped while the receiver cannot be reached
  std::optional<DeliveryRecord> record = read_delivery_record(options.record_path);
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->receiver, options.url);
  EXPECT_EQ(record->missing_from, outage_start);

  // Started again, still unreachable for a while, then reachable.
  std::this_thread::sleep_for(1100ms);
  RemoteWriter writer(options, outage.source(), outage.receiver);
  std::this_thread::sleep_for(300ms);
  // Nothing may be read from the history until the receiver has taken a live request.
  EXPECT_TRUE(outage.asked().empty());
  outage.reachable = true;
  const std::vector<int64_t> asked = wait_until_asked(outage);
  writer.stop();
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked[0], outage_start);
  // Filled: the record now starts after the newest samples delivered.
  record = read_delivery_record(options.record_path);
  ASSERT_TRUE(record.has_value());
  // The record must have moved past the start of the outage, or the next run would send the same
  // gap again.
  EXPECT_GT(record->missing_from, outage_start + 1);
  EXPECT_TRUE(record->gaps.empty());
}

TEST(RemoteWriter, AStartAfterARunFillsFromItsLastDeliveryWithinTheLimit) {
  testing::TempDir dir;
  RemoteWriteOptions options = options_every(10s);
  options.record_path = dir.path() / "remote-write.json";
  const int64_t now = now_seconds();
  // The first case has no gaps, only an end of delivery an hour ago. In the second, a gap from 30
  // to 20 hours ago is older than the end of delivery 10 minutes ago; the 24 hours cut off its
  // first 6, so the question starts 24 hours back. The third record is for another URL and says
  // nothing about this receiver.
  const struct {
    DeliveryRecord record;
    std::optional<int64_t> asked_from;  // none: nothing to fill
  } cases[] = {
      {{options.url, now - 3600, {}}, now - 3600},
      // Bounded by the backfill hours, older outages first.
      {{options.url, now - 600, {{now - 30 * 3600, now - 20 * 3600}}}, now - 24 * 3600},
      {{"http://127.0.0.1:9/another/write", now - 3600, {}}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Before the writer is made, since the record is taken up at its start.
    write_delivery_record(options.record_path, c.record);
    Outage outage;
    RemoteWriter writer(options, outage.source(), outage.receiver);
    outage.receiver->wait_for(1);
    // That nothing is asked can only be shown by waiting a while; the live request has come by
    // then, so a filling would have been free to begin.
    const std::vector<int64_t> asked = c.asked_from
                                           ? wait_until_asked(outage)
                                           : (std::this_thread::sleep_for(300ms), outage.asked());
    writer.stop();
    if (c.asked_from) {
      ASSERT_FALSE(asked.empty()) << c.record.receiver;
      // The writer's own clock may have passed a second since `now`.
      EXPECT_NEAR(static_cast<double>(asked[0]), static_cast<double>(*c.asked_from), 1.0);
    } else {
      // asked[0] is evaluated only if the check fails, when there is an element to show; the
      // streamed part doesn't run for an empty vector.
      EXPECT_TRUE(asked.empty()) << asked[0];
    }
  }
}

TEST(RemoteWriter, ADamagedRecordIsIgnoredWithOneWarningAndWrittenAnew) {
  testing::TempDir dir;
  RemoteWriteOptions options = options_every(10s);
  options.record_path = dir.path() / "remote-write.json";
  // JSON that breaks off within a key, as a write cut short would leave. The stream is a
  // temporary, so the file is closed by the end of this statement, before the writer reads it.
  std::ofstream(options.record_path)
      << "{\"receiver\": \"http://127.0.0.1:9/api/v1/write\", \"miss";
  // The level comes first in each line, which lets the loop below count warnings by their prefix.
  testing::LogCapture log("[%l] %v");
  Outage outage;
  {
    RemoteWriter writer(options, outage.source(), outage.receiver);
    outage.receiver->wait_for(1);
  }
  size_t warnings = 0;
  for (const std::string& line : log.lines()) {
    warnings += line.starts_with("[warning]") ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1u) << log.text();
  // With no usable record the writer knows of no earlier gap, so it has nothing to ask for.
  EXPECT_TRUE(outage.asked().empty());
  std::optional<DeliveryRecord> record = read_delivery_record(options.record_path);
  ASSERT_TRUE(record.has_value());
  EXPECT_GE(record->missing_from, now_seconds() - 1);
}

TEST(RemoteWriter, BeyondTheStoredReadingsTheMinutesMeansAreSentOldestFirst) {
  // A history on disk with a reading every 20 s for 30 hours: the readings of
  // the last day, the minutes of all of it.
  testing::TempDir dir;
  const int64_t now = now_seconds();
  std::shared_ptr<testing::FakeClock> clock = std::make_shared<testing::FakeClock>(now);
  HistoryStoreOptions store_options = testing::written_on_flush(&clock);
  store_options.size_limit = 64 * 1024 * 1024;
  std::shared_ptr<HistoryStore> store =
      testing::open_store(dir.path() / "h.sqlite3", store_options);
  // Cut to a whole minute, as 125 / 60 * 60 gives 120, so the first minute is complete. Readings
  // then fall on seconds 0, 20 and 40 of each minute.
  const int64_t start = (now - 30 * 3600) / 60 * 60;
  for (int64_t second = start; second < now; second += 20) {
    store->add_reading(static_cast<double>(second),
                       JsonObject{{"cpu_percent", Json(static_cast<double>(second % 60))}});
  }
  store->flush();

  // Longer than wait_for() waits, so there is one live request, the 1 in `1 + batches`.
  RemoteWriteOptions options = options_every(30s);
  // More than the 30 hours of history, so the limit cuts nothing off.
  options.backfill = std::chrono::hours(48);
  options.record_path = dir.path() / "remote-write.json";
  // Without a record a new writer has no gap; this one makes the whole history missing.
  write_delivery_record(options.record_path, {options.url, start, {}});
  RemoteWriteSource source = two_points();
  // The function holds the store by shared pointer, so the store lasts as long as the writer's
  // thread may call it.
  source.stored = [store](int64_t from, int64_t to, size_t most) -> std::optional<StoredSeries> {
    std::optional<StoredPoints> points = store->points(from, to, most);
    // None is passed on as none, so that a store not ready isn't taken for an empty one.
    if (!points) {
      return std::nullopt;
    }
    return series_of_points(*points, [](const JsonObject& reading) {
      return std::vector<MetricSample>{
          {.name = "zarvo_cpu_percent", .value = reading.find("cpu_percent")->number_as_real()}};
    });
  };
  auto receiver = std::make_shared<FakeReceiver>([](size_t, auto&) { return status(204); });
  RemoteWriter writer(options, source, receiver);
  // The live samples, then 6 hours of minutes and a day of readings in batches of 300.
  const size_t batches = (6 * 60 + 24 * 180) / 300 + 1;
  receiver->wait_for(1 + batches);
  writer.stop();
  std::vector<Sample> sent;
  for (const ServiceRequest& request : receiver->requests()) {
    for (const TimeSeries& series : decoded(request.body)) {
      if (label_of(series, "__name__") == "zarvo_cpu_percent") {
        sent.insert(sent.end(), series.samples.begin(), series.samples.end());
      }
    }
  }
  // Two points of slack for the border between minutes and readings, which needn't fall on a whole
  // minute.
  ASSERT_GE(sent.size(), 6u * 60 + 24 * 180 - 2);
  // The second a day ago, rounded up to the next multiple of 20, where a reading lies: 101 gives
  // 120.
  const int64_t oldest_reading_ms = (now - 24 * 3600 + 19) / 20 * 20 * 1000;
  size_t minutes = 0;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (i > 0) {
      // Strictly later each time, also where the means give way to readings, so no time is sent
      // twice.
      EXPECT_GT(sent[i].timestamp_ms, sent[i - 1].timestamp_ms) << i;
    }
    // The last minute before the border is left out, since it may be sent as a mean or as
    // readings.
    if (sent[i].timestamp_ms < oldest_reading_ms - 60000) {
      // A minute's mean at its start: (0 + 20 + 40) / 3.
      EXPECT_EQ(sent[i].timestamp_ms % 60000, 0) << i;
      EXPECT_EQ(sent[i].value, 20) << i;
      ++minutes;
    }
  }
  EXPECT_GE(minutes, 6u * 60 - 2);
  EXPECT_EQ(sent.front().timestamp_ms, start * 1000);
}

}  // namespace
}  // namespace zarvo

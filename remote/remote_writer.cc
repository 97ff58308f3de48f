#include "remote/remote_writer.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <exception>
#include <thread>
#include <utility>

#include "common/address_redaction.h"
#include "common/log.h"
#include "common/mutex.h"
#include "common/utf8.h"
#include "common/version.h"
#include "inference/header_values.h"
#include "inference/http_transport.h"
#include "remote/delivery_record.h"
#include "remote/retry_policy.h"

namespace zarvo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::minutes kWarningQuietTime{1};
constexpr size_t kDetailCodePoints = 200;

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// What one attempt gave.
struct Outcome {
  SendVerdict verdict;
  std::string cause;        // why it failed, fit for the log
  std::string retry_after;  // of a retry
};

enum class RequestKind { live, backfill };

struct Request {
  RequestKind kind;
  std::string body;
  size_t samples = 0;
  // live: the second its samples were taken; backfill: the second after its
  // newest point, where the gap's rest begins once it is delivered.
  int64_t second = 0;
};

using Gap = DeliveryRecord::Gap;

// Outages beyond this many, not yet filled, are joined to the newest: the
// record stays small, and the seconds between them are sent once more.
constexpr size_t kMostGaps = 100;

void add_labels(std::vector<Label>& labels, const std::vector<Label>& more) {
  for (const Label& label : more) {
    if (std::none_of(labels.begin(), labels.end(),
                     [&](const Label& own) { return own.name == label.name; })) {
      labels.push_back(label);
    }
  }
}

}  // namespace

class RemoteWriter::Core {
 public:
  Core(RemoteWriteOptions options, RemoteWriteSource source,
       std::shared_ptr<HttpTransport> transport)
      : m_options(std::move(options)),
        m_source(std::move(source)),
        m_transport(std::move(transport)),
        m_shown_url(redact_address_passwords(m_options.url)),
        m_recorder(m_options.record_path, m_shown_url) {}

  void run() EXCLUDES(m_lock) {
    try {
      if (prepare_headers()) {
        take_up_record();
        send_until_stopped();
        if (m_live) {
          open_gap(m_live->second);  // taken, never delivered
        }
        save_record(DeliveryRecorder::When::now);
      }
    } catch (const std::exception& failure) {
      logger().error("Remote write to {} ended: {}", m_shown_url, failure.what());
    }
    MutexLock lock(m_lock);
    m_ended = true;
    m_changed.signal_all();
  }

  void request_stop() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    m_stopping = true;
    m_changed.signal_all();
  }

  // True once run() has returned, false when `deadline` came first.
  bool wait_until_ended(Clock::time_point deadline) EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    while (!m_ended) {
      if (!m_changed.wait_until(m_lock, deadline)) {
        return m_ended;
      }
    }
    return true;
  }

  RemoteWriteStatus status() const EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    return m_status;
  }

 private:
  bool stopping() EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    return m_stopping;
  }

  void wait_until(Clock::time_point wake) EXCLUDES(m_lock) {
    MutexLock lock(m_lock);
    while (!m_stopping && m_changed.wait_until(m_lock, wake)) {
    }
  }

  bool prepare_headers() {
    m_headers = {{"Content-Encoding", "snappy"},
                 {"Content-Type", "application/x-protobuf"},
                 {"X-Prometheus-Remote-Write-Version", "0.1.0"},
                 {"User-Agent", ZARVO_USER_AGENT}};
    if (!m_options.token.empty()) {
      std::optional<std::string> token = latin1_header_value(m_options.token);
      if (!token) {
        logger().warn(
            "Remote write to {} is off: the token cannot be sent as an HTTP header value (it "
            "holds a line break or a character outside Latin-1)",
            m_shown_url);
        return false;
      }
      // Never to another origin that a redirect names.
      m_headers.push_back({"Authorization", "Bearer " + *token, HeaderScope::request_origin});
    }
    return true;
  }

  // What an earlier run left: everything the receiver may lack since its
  // last delivery is a gap that the first delivery of this run closes.
  void take_up_record() {
    if (std::optional<DeliveryRecord> record = m_recorder.take_up()) {
      m_gaps.assign(record->gaps.begin(), record->gaps.end());
      m_gap_from = record->missing_from;
    }
  }

  void save_record(DeliveryRecorder::When when) {
    const std::optional<int64_t> missing_from = m_gap_from ? m_gap_from : m_sent_until;
    if (missing_from) {  // else nothing is known yet
      m_recorder.save({m_shown_url, *missing_from, {m_gaps.begin(), m_gaps.end()}}, when);
    }
  }

  void send_until_stopped() EXCLUDES(m_lock) {
    Clock::time_point next_live = Clock::now();
    while (!stopping()) {
      try {
        send_or_wait(next_live);
      } catch (const std::exception& failure) {
        // A source that failed: its samples are missed, the next round goes on.
        logger().error("Remote write: the samples could not be taken: {}", failure.what());
        wait_until(next_live);
      }
    }
  }

  // Sends what is due, else waits until something is or the stop.
  void send_or_wait(Clock::time_point& next_live) EXCLUDES(m_lock) {
    const Clock::time_point now = Clock::now();
    if (now >= next_live) {
      next_live += m_options.interval;
      if (next_live <= now) {
        next_live = now + m_options.interval;
      }
      if (m_live) {
        // Given up: the history fills in its readings once the receiver answers.
        open_gap(m_live->second);
        m_live.reset();
      }
      m_live = live_request();
    }
    const bool backing_off = now < m_retry_at;
    if (!backing_off) {
      if (m_live) {
        attempt(m_live);
        return;
      }
      if (m_backfill) {
        attempt(m_backfill);
        return;
      }
      if (!m_gaps.empty() && now >= m_history_asked_at) {
        m_backfill = backfill_request(next_live);
        if (m_backfill) {
          attempt(m_backfill);
        }
        return;
      }
    }
    save_record(DeliveryRecorder::When::when_due);
    Clock::time_point wake = next_live;
    if (backing_off && (m_live || m_backfill || !m_gaps.empty())) {
      wake = std::min(wake, m_retry_at);
    }
    wait_until(wake);
  }

  Request live_request() {
    const int64_t time = now_ms();
    std::vector<TimeSeries> series;
    for (const MetricSample& sample : m_source.live()) {
      TimeSeries one{sample_series_labels(sample), {}};
      add_labels(one.labels, m_options.labels);
      one.samples.push_back({sample.value, time});
      series.push_back(std::move(one));
    }
    return Request{RequestKind::live, snappy_compressed(encode_write_request(series)),
                   series.size(), time / 1000};
  }

  // The next batch of the oldest gap; none when the gap held no more points
  // (it is done with), or when the history is not there yet (it is asked
  // again at `next_live`).
  std::optional<Request> backfill_request(Clock::time_point next_live) {
    const int64_t oldest = now_ms() / 1000 - m_options.backfill.count();
    Gap& gap = m_gaps.front();
    gap.from = std::max(gap.from, oldest);
    if (gap.from >= gap.to) {
      m_gaps.pop_front();
      return std::nullopt;
    }
    std::optional<StoredSeries> stored =
        m_source.stored(gap.from, gap.to, m_options.backfill_batch);
    if (!stored) {
      m_history_asked_at = next_live;
      return std::nullopt;
    }
    if (stored->readings == 0) {
      m_gaps.pop_front();
      return std::nullopt;
    }
    size_t samples = 0;
    for (TimeSeries& one : stored->series) {
      add_labels(one.labels, m_options.labels);
      samples += one.samples.size();
    }
    if (stored->readings < m_options.backfill_batch) {
      stored->last_second = gap.to - 1;  // nothing more in this gap
    }
    return Request{RequestKind::backfill, snappy_compressed(encode_write_request(stored->series)),
                   samples, stored->last_second + 1};
  }

  void open_gap(int64_t second) {
    if (!m_gap_from) {
      m_gap_from = second;
    }
  }

  void close_gap(int64_t until) {
    if (!m_gap_from) {
      return;
    }
    if (*m_gap_from < until) {
      logger().info("Remote write: sending the readings of the {} s the receiver missed",
                    until - *m_gap_from);
      if (m_gaps.size() >= kMostGaps) {
        m_gaps.back().to = until;
      } else {
        m_gaps.push_back({*m_gap_from, until});
      }
    }
    m_gap_from.reset();
  }

  Outcome send(const Request& request) {
    ServiceRequest http;
    http.method = HttpMethod::post;
    http.url = m_options.url;
    http.headers = m_headers;
    http.body = request.body;
    http.timeout = m_options.request_timeout;
    http.max_error_body = 4 * kDetailCodePoints;
    try {
      const ServiceAnswer answer = m_transport->perform(http);
      const SendVerdict verdict = verdict_of_status(answer.status);
      if (verdict == SendVerdict::delivered) {
        return {verdict, {}, {}};
      }
      std::string cause = fmt::format("status {}", answer.status);
      if (const std::string detail = first_code_points(
              trim_unicode_whitespace(decode_utf8_lossy(answer.body)), kDetailCodePoints);
          !detail.empty()) {
        cause += ": " + detail;
      }
      return {verdict, std::move(cause), answer.retry_after};
    } catch (const HttpError& failure) {
      return {SendVerdict::retry, redact_address_passwords(failure.what()), {}};
    }
  }

  // Sends the request in `slot`, which keeps it for a retry and is emptied
  // once it is done with.
  void attempt(std::optional<Request>& slot) EXCLUDES(m_lock) {
    const Outcome outcome = send(*slot);
    {
      MutexLock lock(m_lock);
      if (outcome.verdict == SendVerdict::delivered) {
        m_status.samples += slot->samples;
        m_status.last_success_time = static_cast<double>(now_ms()) / 1000;
      } else {
        m_status.failures += 1;
      }
    }
    if (outcome.verdict == SendVerdict::retry) {
      tell_of_failure(outcome.cause);
      m_failures += 1;
      m_retry_at = Clock::now() +
                   retry_wait(m_failures, outcome.retry_after, std::chrono::system_clock::now());
      return;
    }
    // The receiver answered: its back-off is over.
    m_failures = 0;
    m_retry_at = {};
    if (outcome.verdict == SendVerdict::delivered) {
      if (m_failing) {
        m_failing = false;
        logger().info("Remote write to {} works again", m_shown_url);
      }
      if (slot->kind == RequestKind::live) {
        close_gap(slot->second);
        m_sent_until = slot->second + 1;
      }
    } else {
      tell_of_drop(*slot, outcome.cause);
    }
    if (slot->kind == RequestKind::backfill && !m_gaps.empty()) {
      m_gaps.front().from = slot->second;
      if (m_gaps.front().from >= m_gaps.front().to) {
        m_gaps.pop_front();
      }
    }
    slot.reset();
    save_record(m_recorder.saved() ? DeliveryRecorder::When::when_due
                                   : DeliveryRecorder::When::now);
  }

  void tell_of_failure(const std::string& cause) {
    const Clock::time_point now = Clock::now();
    if (!m_failing || now >= m_failure_told + kWarningQuietTime) {
      logger().warn("Remote write to {} failed ({}); retrying{}", m_shown_url, cause,
                    m_options.backfill.count() > 0
                        ? ", and the readings meanwhile are sent from the history once it answers"
                        : "");
      m_failure_told = now;
    }
    if (!m_failing) {
      // The outage's first failure: the record says where it began at once.
      m_failing = true;
      if (m_live) {
        open_gap(m_live->second);
      }
      save_record(DeliveryRecorder::When::now);
    }
  }

  void tell_of_drop(const Request& request, const std::string& cause) {
    const Clock::time_point now = Clock::now();
    m_drops_untold += 1;
    if (m_drop_told && now < *m_drop_told + kWarningQuietTime) {
      return;
    }
    logger().warn("Remote write to {}: the receiver refused {} samples ({}); {} dropped",
                  m_shown_url, request.samples, cause,
                  m_drops_untold == 1 ? std::string("they are")
                                      : fmt::format("{} requests since the last such line are",
                                                    m_drops_untold));
    m_drop_told = now;
    m_drops_untold = 0;
  }

  const RemoteWriteOptions m_options;
  const RemoteWriteSource m_source;
  const std::shared_ptr<HttpTransport> m_transport;
  const std::string m_shown_url;

  // Used by the writer's thread only.
  std::vector<HttpHeader> m_headers;
  std::optional<Request> m_live;         // taken, not yet delivered
  std::optional<Request> m_backfill;     // a batch not yet delivered
  int m_failures = 0;                    // attempts in a row that failed, of any request
  Clock::time_point m_retry_at;          // no attempt before it
  Clock::time_point m_history_asked_at;  // no batch asked of the history before it
  std::optional<int64_t> m_gap_from;  // the first second of a gap still growing
  std::optional<int64_t> m_sent_until;  // the second after the newest live samples taken
  std::deque<Gap> m_gaps;             // oldest first
  DeliveryRecorder m_recorder;
  bool m_failing = false;
  Clock::time_point m_failure_told;
  std::optional<Clock::time_point> m_drop_told;
  uint64_t m_drops_untold = 0;

  mutable Mutex m_lock;
  CondVar m_changed;
  bool m_stopping GUARDED_BY(m_lock) = false;
  bool m_ended GUARDED_BY(m_lock) = false;
  RemoteWriteStatus m_status GUARDED_BY(m_lock);
};

RemoteWriter::RemoteWriter(RemoteWriteOptions options, RemoteWriteSource source,
                           std::shared_ptr<HttpTransport> transport)
    : m_core(std::make_shared<Core>(std::move(options), std::move(source), std::move(transport))) {
  // The thread holds the core, so a thread left behind by stop() still has it.
  std::thread([core = m_core] { core->run(); }).detach();
}

RemoteWriter::~RemoteWriter() { stop(); }

void RemoteWriter::stop() {
  if (m_stopped) {
    return;
  }
  m_stopped = true;
  m_core->request_stop();
  m_core->wait_until_ended(Clock::now() + kRemoteWriteStopWait);
}

RemoteWriteStatus RemoteWriter::status() const { return m_core->status(); }

}  // namespace zarvo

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
  // newest reading, where the gap's rest begins once it is delivered.
  int64_t second = 0;
  int failures = 0;
  Clock::time_point retry_at;
};

// Seconds [from, to) whose readings the receiver has not had.
struct Gap {
  int64_t from;
  int64_t to;
};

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
        m_shown_url(redact_address_passwords(m_options.url)) {}

  void run() EXCLUDES(m_lock) {
    try {
      if (prepare_headers()) {
        send_until_stopped();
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

  void send_until_stopped() EXCLUDES(m_lock) {
    Clock::time_point next_live = Clock::now();
    while (!stopping()) {
      try {
        send_or_wait(next_live);
      } catch (const std::exception& failure) {
        // A source that failed: its samples are missed, the next round goes on.
        logger().error("Remote write: the samples could not be taken: {}", failure.what());
        MutexLock lock(m_lock);
        while (!m_stopping && m_changed.wait_until(m_lock, next_live)) {
        }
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
      if (m_live_retry) {
        // Given up: the history fills in its readings once the receiver answers.
        open_gap(m_live_retry->second);
        m_live_retry.reset();
      }
      Request live = live_request();
      attempt(live);
      return;
    }
    if (m_live_retry) {
      if (now >= m_live_retry->retry_at) {
        attempt(*m_live_retry);
        return;
      }
    } else if (m_backfill_retry) {
      if (now >= m_backfill_retry->retry_at) {
        attempt(*m_backfill_retry);
        return;
      }
    } else if (!m_gaps.empty()) {
      if (std::optional<Request> batch = backfill_request()) {
        attempt(*batch);
      }
      return;
    }
    Clock::time_point wake = next_live;
    if (m_live_retry) {
      wake = std::min(wake, m_live_retry->retry_at);
    } else if (m_backfill_retry) {
      wake = std::min(wake, m_backfill_retry->retry_at);
    }
    MutexLock lock(m_lock);
    while (!m_stopping && m_changed.wait_until(m_lock, wake)) {
    }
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
                   series.size(), time / 1000, 0, {}};
  }

  // The next batch of the oldest gap; none when the gap held no more readings.
  std::optional<Request> backfill_request() {
    const int64_t oldest = now_ms() / 1000 - m_options.backfill.count();
    Gap& gap = m_gaps.front();
    gap.from = std::max(gap.from, oldest);
    if (gap.from >= gap.to) {
      m_gaps.pop_front();
      return std::nullopt;
    }
    StoredSeries stored = m_source.stored(gap.from, gap.to, m_options.backfill_batch);
    if (stored.readings == 0) {
      m_gaps.pop_front();
      return std::nullopt;
    }
    size_t samples = 0;
    for (TimeSeries& one : stored.series) {
      add_labels(one.labels, m_options.labels);
      samples += one.samples.size();
    }
    if (stored.readings < m_options.backfill_batch) {
      stored.last_second = gap.to - 1;  // nothing more in this gap
    }
    return Request{RequestKind::backfill,
                   snappy_compressed(encode_write_request(stored.series)),
                   samples,
                   stored.last_second + 1,
                   0,
                   {}};
  }

  void open_gap(int64_t second) {
    if (!m_gap_from) {
      m_gap_from = second;
    }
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

  void attempt(Request& request) EXCLUDES(m_lock) {
    const Outcome outcome = send(request);
    {
      MutexLock lock(m_lock);
      if (outcome.verdict == SendVerdict::delivered) {
        m_status.samples += request.samples;
        m_status.last_success_time = static_cast<double>(now_ms()) / 1000;
      } else {
        m_status.failures += 1;
      }
    }
    const bool live = request.kind == RequestKind::live;
    switch (outcome.verdict) {
      case SendVerdict::delivered:
        delivered(request);
        break;
      case SendVerdict::drop:
        tell_of_drop(request, outcome.cause);
        finished(request);
        break;
      case SendVerdict::retry: {
        tell_of_failure(outcome.cause);
        request.failures += 1;
        request.retry_at = Clock::now() + retry_wait(request.failures, outcome.retry_after);
        std::optional<Request>& slot = live ? m_live_retry : m_backfill_retry;
        if (!slot || &*slot != &request) {
          slot = std::move(request);
        }
        break;
      }
    }
  }

  void delivered(Request& request) {
    if (m_failing) {
      m_failing = false;
      logger().info("Remote write to {} works again", m_shown_url);
    }
    if (request.kind == RequestKind::live && m_gap_from) {
      if (*m_gap_from < request.second) {
        logger().info("Remote write: sending the readings of the {} s the receiver missed",
                      request.second - *m_gap_from);
        m_gaps.push_back({*m_gap_from, request.second});
      }
      m_gap_from.reset();
    }
    finished(request);
  }

  // Delivered or dropped: the request is done with.
  void finished(const Request& request) {
    if (request.kind == RequestKind::live) {
      m_live_retry.reset();
      return;
    }
    m_backfill_retry.reset();
    if (!m_gaps.empty()) {
      m_gaps.front().from = request.second;
      if (m_gaps.front().from >= m_gaps.front().to) {
        m_gaps.pop_front();
      }
    }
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
    m_failing = true;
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
  std::optional<Request> m_live_retry;
  std::optional<Request> m_backfill_retry;
  std::optional<int64_t> m_gap_from;  // the first second of a gap still growing
  std::deque<Gap> m_gaps;             // oldest first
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

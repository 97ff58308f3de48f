// Prometheus remote write from the program itself: every interval, the
// series that /metrics shows go to a receiver as one WriteRequest, on a
// thread of the writer's own.
//
// A 5xx or 429 answer, or none at all, is retried with back-off (the
// receiver's Retry-After followed, within a cap) until the next interval's
// samples are due; then that request is given up and its time joins the
// gap. The back-off is the receiver's, not a request's: it goes on growing
// across intervals, and no request is sent before it has passed. Once the
// receiver takes a request again, the gap is filled from the history on
// disk at its resolution (the stored readings, beyond them the per-minute
// means), oldest first, in batches of `backfill_batch` points, at most
// `backfill` back, sent between the intervals' samples, which always go
// first. Any other status drops the request, with a WARNING at most once a
// minute.
//
// With a `record_path`, what the receiver has had is kept in that file
// (delivery_record.h): a run that ends during an outage, or a start after
// a run that sent to the same receiver, takes up the gap from there.
//
// Thread-safe, but for stop(), which one thread calls. The source's functions and the transport are
// called on the writer's thread only; they must stay usable until that thread has ended, which may
// be after the writer's destruction (see stop()).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/metric_samples.h"
#include "remote/write_request.h"

namespace zarvo {

class HttpTransport;

// Stored readings turned into the reading series of /metrics, each sample at
// its reading's time.
struct StoredSeries {
  std::vector<TimeSeries> series;  // labels: __name__ and the series' own
  size_t readings = 0;             // how many stored readings or minutes they came from
  int64_t last_second = 0;         // of the newest of them, when there was one
};

// Where the writer takes its samples.
struct RemoteWriteSource {
  // The samples of /metrics now (their labels without job and instance).
  std::function<std::vector<MetricSample>()> live;
  // What the history holds of the seconds since the epoch [from, to),
  // oldest first, at most `most` points; none while the history on disk is
  // not there (yet), which the writer then asks again an interval later.
  std::function<std::optional<StoredSeries>(int64_t from, int64_t to, size_t most)> stored;
};

struct RemoteWriteOptions {
  std::string url;  // http:// or https://
  std::chrono::milliseconds interval{15000};
  // On every series: job, instance and the user's (series_labels).
  std::vector<Label> labels;
  std::string token;  // sent as "Authorization: Bearer TOKEN"; empty: none
  std::chrono::seconds backfill = std::chrono::hours(24);
  std::chrono::milliseconds request_timeout{10000};
  size_t backfill_batch = 300;
  // The file that keeps what the receiver has had across runs; empty: none.
  std::filesystem::path record_path;
};

struct RemoteWriteStatus {
  uint64_t samples = 0;   // samples the receiver took
  uint64_t failures = 0;  // requests that failed, each attempt counted
  std::optional<double> last_success_time;  // seconds since the epoch
};

// A stop waits this long at most for a request in flight.
inline constexpr std::chrono::milliseconds kRemoteWriteStopWait{2000};

class RemoteWriter {
 public:
  // Starts the thread; the first samples are sent at once.
  RemoteWriter(RemoteWriteOptions options, RemoteWriteSource source,
               std::shared_ptr<HttpTransport> transport);
  // Stops, as stop() does.
  ~RemoteWriter();
  RemoteWriter(const RemoteWriter&) = delete;
  RemoteWriter& operator=(const RemoteWriter&) = delete;

  // Ends the sending: waits at most kRemoteWriteStopWait for a request in
  // flight, then leaves the thread to end by itself once its request
  // returns, sending nothing more. Idempotent.
  void stop();

  RemoteWriteStatus status() const;

 private:
  class Core;
  std::shared_ptr<Core> m_core;
  bool m_stopped = false;
};

}  // namespace zarvo

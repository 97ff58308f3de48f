// Sends a day of stored readings to a remote write receiver as the program
// sends the readings of an outage: oldest first, in batches of 300 readings
// turned into the series of /metrics, each a snappy-compressed WriteRequest
// over the program's transport. The gap itself comes from the prepared
// history here, not from a day of waiting for a receiver.
//
//   zarvo_bench_remote_backfill DB URL HOURS
//
// Prints: seconds, requests, samples, bytes (compressed bodies), failures.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <variant>

#include "common/version.h"
#include "http/metrics_text.h"
#include "inference/http_transport.h"
#include "remote/remote_labels.h"
#include "remote/retry_policy.h"
#include "remote/stored_series.h"
#include "store/history_store.h"

int main(int argc, char** argv) {
  using namespace zarvo;
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s DB URL HOURS\n", argv[0]);
    return 2;
  }
  auto opened = HistoryStore::open(argv[1]);
  if (auto* failure = std::get_if<std::string>(&opened)) {
    std::fprintf(stderr, "%s\n", failure->c_str());
    return 1;
  }
  HistoryStore& store = *std::get<std::unique_ptr<HistoryStore>>(opened);
  const std::unique_ptr<HttpTransport> transport = make_https_transport();
  const std::vector<Label> labels = series_labels("bench-desktop", {{"desktop", "bench"}});
  const int64_t now = static_cast<int64_t>(std::time(nullptr)) + 1;
  const int64_t hours = std::atoll(argv[3]);
  const size_t batch = 300;
  uint64_t requests = 0, samples = 0, bytes = 0, failures = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t from = now - hours * 3600; from < now;) {
    StoredSeries stored = series_of_points(store.points(from, now, batch).value_or(StoredPoints{}),
                                           reading_metric_samples);
    if (stored.readings == 0) {
      break;
    }
    for (TimeSeries& series : stored.series) {
      series.labels.insert(series.labels.end(), labels.begin(), labels.end());
      samples += series.samples.size();
    }
    ServiceRequest request;
    request.method = HttpMethod::post;
    request.url = argv[2];
    request.headers = {{"Content-Encoding", "snappy"},
                       {"Content-Type", "application/x-protobuf"},
                       {"X-Prometheus-Remote-Write-Version", "0.1.0"},
                       {"User-Agent", ZARVO_USER_AGENT}};
    request.body = snappy_compressed(encode_write_request(stored.series));
    request.timeout = std::chrono::seconds(30);
    bytes += request.body.size();
    try {
      if (verdict_of_status(transport->perform(request).status) != SendVerdict::delivered) {
        ++failures;
      }
    } catch (const HttpError&) {
      ++failures;
    }
    ++requests;
    from = stored.last_second + 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%.3f %llu %llu %llu %llu\n", seconds, static_cast<unsigned long long>(requests),
              static_cast<unsigned long long>(samples), static_cast<unsigned long long>(bytes),
              static_cast<unsigned long long>(failures));
  return 0;
}

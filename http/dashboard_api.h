// What the dashboard's routes ask of the program: one function per route of
// the route table (handler.cc). The handler reads requests, checks who may
// ask and writes the answers; everything the answers hold comes from here.
//
// Thread safety: the server thread calls the functions one request at a
// time, and the long requests (history ranges, CSV, results) are called on
// threads of their own at the same time, so an implementation takes its own
// locks. A function that throws abandons its request without an answer.
#pragma once

#include <cstdint>
#include <string>

#include "common/history_window.h"
#include "common/json.h"
#include "http/metrics_text.h"

namespace zarvo {

class DashboardApi {
 public:
  virtual ~DashboardApi() = default;

  // GET /api/state: the agent state as JSON text, one consistent snapshot.
  virtual std::string state_json() = 0;
  // GET /api/history: the readings of the last minutes, as JSON text.
  virtual std::string history_json() = 0;
  // GET /api/history?range=: the history over the last `range_seconds` (1 s
  // to 30 days), as JSON text.
  virtual std::string history_range_json(int64_t range_seconds) = 0;
  // GET /api/history.csv: the history of `window` (1 s to 30 days) as CSV
  // text in `form`.
  virtual std::string history_csv(const HistoryWindow& window, CsvForm form) = 0;
  // How far back from now the history answers, in seconds: history_days
  // from the file, the memory's minutes without one.
  virtual int64_t history_reach_seconds() = 0;
  // GET /api/results: {"results": [...]}, the last inference results.
  virtual std::string results_json() = 0;
  // GET /api/anomalies?range= (the history's rules; without a query the
  // live 900 s): the device's own verdicts over the range, as JSON text.
  virtual std::string anomalies_json(int64_t range_seconds) = 0;
  // GET /metrics: what the metrics text shows.
  virtual MetricsSnapshot metrics() = 0;
  // GET /api/settings, /api/serial-ports and /api/alerts, as JSON text.
  virtual std::string settings_json() = 0;
  virtual std::string serial_ports_json() = 0;
  virtual std::string alerts_json() = 0;
  // GET /api/host: what the computer is doing now (collectors/host_activity.h),
  // as JSON text; may wait a quarter of a second for its first measurement.
  virtual std::string host_json() = 0;
  // GET /api/host/network: every interface's byte totals since boot, loopback
  // marked, measured for each request, as JSON text.
  virtual std::string network_json() = 0;

  // GET /api/open-logs: shows the log folder; throws when it cannot be made.
  virtual void open_log_folder() = 0;
  // The POST routes: the answer, as JSON text, to the request's body, a JSON
  // object. POST /api/config and /api/settings throw when the settings file
  // cannot be written.
  virtual std::string save_config(const JsonObject& body) = 0;
  virtual std::string set_startup(const JsonObject& body) = 0;
  virtual std::string change_settings(const JsonObject& body) = 0;
  virtual std::string test_alert(const JsonObject& body) = 0;

  // The program's own routes. GET /api/sampling: whether sampling is paused.
  virtual bool sampling_paused() = 0;
  // POST /api/pause {"paused": true|false}: pauses or resumes sampling.
  virtual void set_sampling_paused(bool paused) = 0;
  // POST /api/quit: asks for the orderly stop and returns at once; the stop
  // waits for the answer to be sent.
  virtual void quit() = 0;
  // POST /api/show: brings the dashboard to the user.
  virtual void show_dashboard() = 0;
};

}  // namespace zarvo

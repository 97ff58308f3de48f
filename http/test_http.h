// Test helpers: an answer taken apart into status, headers and body, and a
// DashboardApi that answers fixed texts and notes what it was asked.
#pragma once

#include <istream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/dashboard_api.h"
#include "http/http_message.h"

namespace zarvo::testing {

struct AnswerParts {
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // bytes after the blank line, then the streamed file

  std::optional<std::string> header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
      if (field == name) {
        return value;
      }
    }
    return std::nullopt;
  }
  int status() const { return status_line.size() >= 12 ? std::stoi(status_line.substr(9, 3)) : 0; }
};

// Splits raw answer bytes; an answer without a blank line gives empty parts.
inline AnswerParts split_answer(std::string_view bytes) {
  AnswerParts parts;
  const size_t end = bytes.find("\r\n\r\n");
  if (end == std::string_view::npos) {
    return parts;
  }
  std::string_view head = bytes.substr(0, end + 2);
  parts.body = std::string(bytes.substr(end + 4));
  const size_t first = head.find("\r\n");
  parts.status_line = std::string(head.substr(0, first));
  head.remove_prefix(first + 2);
  while (!head.empty()) {
    const size_t line_end = head.find("\r\n");
    const std::string_view line = head.substr(0, line_end);
    const size_t colon = line.find(": ");
    parts.headers.emplace_back(std::string(line.substr(0, colon)),
                               std::string(line.substr(colon + 2)));
    head.remove_prefix(line_end + 2);
  }
  return parts;
}

inline AnswerParts split_answer(const HttpResponse& response) {
  AnswerParts parts = split_answer(response.bytes);
  if (response.file) {
    parts.body.append(std::istreambuf_iterator<char>(*response.file), {});
  }
  return parts;
}

// Every route's answer is a public member, so a test sets what it needs; the
// calls that read the history or change something are noted in `calls`.
class FakeDashboard : public DashboardApi {
 public:
  std::string state = "{}";
  std::string history = R"({"today": 1})";
  std::string range = R"({"step": 1})";
  std::string csv = "time,cpu\r\n";
  std::string results = R"({"results": []})";
  std::string anomalies = R"({"scores": []})";
  MetricsSnapshot snapshot;
  std::string settings = R"({"settings": {}})";
  std::string serial_ports = R"({"ports": []})";
  std::string alerts = R"({"alerts": []})";
  std::string host = R"({"cpus": []})";
  std::string network = R"({"interfaces": []})";
  std::string post_answer = R"({"ok": true})";
  int64_t reach_seconds = 30 * 86400;
  bool open_logs_fails = false;
  bool paused = false;

  int state_reads = 0;
  std::vector<std::string> calls;

  std::string state_json() override {
    ++state_reads;
    return state;
  }
  std::string history_json() override { return noted("history", history); }
  std::string history_range_json(int64_t seconds) override {
    return noted("range " + std::to_string(seconds), range);
  }
  // "csv 900", "csv 3600 to 1800003600 sheet".
  std::string history_csv(const HistoryWindow& window, CsvForm form) override {
    std::string call = "csv " + std::to_string(window.seconds);
    if (window.end) {
      call += " to " + std::to_string(*window.end);
    }
    return noted(call + (form == CsvForm::sheet ? " sheet" : ""), csv);
  }
  int64_t history_reach_seconds() override { return reach_seconds; }
  std::string results_json() override { return noted("results", results); }
  std::string anomalies_json(int64_t seconds) override {
    return noted("anomalies " + std::to_string(seconds), anomalies);
  }
  MetricsSnapshot metrics() override {
    calls.push_back("metrics");
    return snapshot;
  }
  std::string settings_json() override { return settings; }
  std::string serial_ports_json() override { return serial_ports; }
  std::string alerts_json() override { return alerts; }
  std::string host_json() override { return noted("host", host); }
  std::string network_json() override { return noted("network", network); }
  void open_log_folder() override {
    if (open_logs_fails) {
      throw std::runtime_error("cannot create folder");
    }
    calls.push_back("open logs");
  }
  std::string save_config(const JsonObject& body) override { return posted("save", body); }
  std::string set_startup(const JsonObject& body) override { return posted("startup", body); }
  std::string change_settings(const JsonObject& body) override { return posted("change", body); }
  std::string test_alert(const JsonObject& body) override { return posted("test", body); }
  bool sampling_paused() override { return paused; }
  void set_sampling_paused(bool now) override {
    paused = now;
    calls.push_back(now ? "pause" : "resume");
  }
  void quit() override { calls.push_back("quit"); }
  void show_dashboard() override { calls.push_back("show"); }

 private:
  std::string noted(std::string call, const std::string& answer) {
    calls.push_back(std::move(call));
    return answer;
  }
  // "save 2": the route and the number of members of its body.
  std::string posted(const std::string& route, const JsonObject& body) {
    return noted(route + " " + std::to_string(body.size()), post_answer);
  }
};

}  // namespace zarvo::testing

#include "remote/delivery_record.h"

#include <exception>
#include <fstream>
#include <sstream>
#include <utility>

#include "common/json.h"
#include "common/json_text.h"
#include "common/log.h"
#include "settings/atomic_file.h"
#include "store/history_file.h"

namespace zarvo {

namespace {

std::optional<int64_t> whole_second(const Json* value) {
  if (value == nullptr || value->kind() != Json::Kind::integer || value->as_integer() < 0) {
    return std::nullopt;
  }
  return value->as_integer();
}

}  // namespace

std::string delivery_record_text(const DeliveryRecord& record) {
  JsonArray gaps;
  for (const DeliveryRecord::Gap& gap : record.gaps) {
    gaps.push_back(Json(
        JsonArray{Json(static_cast<long long>(gap.from)), Json(static_cast<long long>(gap.to))}));
  }
  return to_json_text(
             Json(JsonObject{{"receiver", Json(record.receiver)},
                             {"missing_from", Json(static_cast<long long>(record.missing_from))},
                             {"gaps", Json(std::move(gaps))}})) +
         "\n";
}

std::optional<DeliveryRecord> parse_delivery_record(std::string_view text) {
  Json parsed;
  try {
    parsed = parse_json(text);
  } catch (const JsonParseError&) {
    return std::nullopt;
  }
  if (!parsed.is_object()) {
    return std::nullopt;
  }
  const JsonObject& object = parsed.as_object();
  const Json* receiver = object.find("receiver");
  const std::optional<int64_t> missing_from = whole_second(object.find("missing_from"));
  const Json* gaps = object.find("gaps");
  if (receiver == nullptr || !receiver->is_text() || !missing_from || gaps == nullptr ||
      !gaps->is_array()) {
    return std::nullopt;
  }
  DeliveryRecord record{receiver->as_text(), *missing_from, {}};
  for (const Json& gap : gaps->as_array()) {
    if (!gap.is_array() || gap.as_array().size() != 2) {
      return std::nullopt;
    }
    const std::optional<int64_t> from = whole_second(&gap.as_array()[0]);
    const std::optional<int64_t> to = whole_second(&gap.as_array()[1]);
    if (!from || !to || *from >= *to) {
      return std::nullopt;
    }
    record.gaps.push_back({*from, *to});
  }
  return record;
}

std::optional<DeliveryRecord> read_delivery_record(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    return std::nullopt;  // never written: nothing is known of a receiver
  }
  std::ostringstream text;
  text << file.rdbuf();
  std::optional<DeliveryRecord> record = parse_delivery_record(text.str());
  if (!record) {
    logger().warn(
        "Remote write: {} holds no record of what the receiver has had; it is ignored, and an "
        "outage before this start is not filled",
        utf8_path(path));
  }
  return record;
}

void write_delivery_record(const std::filesystem::path& path, const DeliveryRecord& record) {
  replace_file_atomically(path, delivery_record_text(record));
}

DeliveryRecorder::DeliveryRecorder(std::filesystem::path path, std::string receiver)
    : m_path(std::move(path)), m_receiver(std::move(receiver)) {}

std::optional<DeliveryRecord> DeliveryRecorder::take_up() {
  if (m_path.empty()) {
    return std::nullopt;
  }
  std::optional<DeliveryRecord> record = read_delivery_record(m_path);
  if (record && record->receiver != m_receiver) {
    logger().info("Remote write: {} was about {}, not {}; it starts anew", utf8_path(m_path),
                  record->receiver, m_receiver);
    return std::nullopt;
  }
  if (record) {
    m_saved = record;
    m_saved_at = std::chrono::steady_clock::now();
  }
  return record;
}

void DeliveryRecorder::save(const DeliveryRecord& record, When when) {
  if (m_path.empty() || record == m_saved) {
    return;
  }
  const auto now = std::chrono::steady_clock::now();
  if (when == When::when_due && m_saved && now < m_saved_at + kRecordEvery) {
    return;
  }
  m_saved_at = now;
  try {
    write_delivery_record(m_path, record);
    m_saved = record;
    m_told_of_failure = false;
  } catch (const std::exception& failure) {
    if (!m_told_of_failure) {
      logger().warn("Remote write: {}; an outage is filled only while this run lasts",
                    failure.what());
      m_told_of_failure = true;
    }
  }
}

}  // namespace zarvo

// What a receiver has had of the program's history, kept in a small file in
// the data folder (kRemoteWriteRecordFileName) so that an outage outlives the
// run that saw it: a program stopped while the receiver cannot be reached,
// or started again elsewhere, still fills the gap once it answers.
//
// A file of its own rather than a table of the history: it belongs to the
// sender, is a few hundred bytes, and is read before the history on disk
// has opened (or when it never does).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zarvo {

struct DeliveryRecord {
  // Seconds since the epoch [from, to) whose readings the receiver lacks.
  struct Gap {
    int64_t from;
    int64_t to;
    bool operator==(const Gap&) const = default;
  };
  // The receiver's address with its passwords left out: a record of another
  // receiver is no record of this one.
  std::string receiver;
  // The first second the receiver may lack, with everything after it: the
  // start of an outage still going on, else the second after the newest
  // samples it took.
  int64_t missing_from = 0;
  std::vector<Gap> gaps;  // earlier outages not yet filled, oldest first

  bool operator==(const DeliveryRecord&) const = default;
};

// {"receiver": "...", "missing_from": S, "gaps": [[from, to], ...]}
std::string delivery_record_text(const DeliveryRecord& record);
// The record of a text delivery_record_text wrote; none for any other.
std::optional<DeliveryRecord> parse_delivery_record(std::string_view text);

// The record in `path`: none when there is no file; a file that holds no
// record is ignored with one WARNING.
std::optional<DeliveryRecord> read_delivery_record(const std::filesystem::path& path);
// Replaces the file whole (settings/atomic_file.h), so a kill never leaves
// half a record. Throws SettingsError.
void write_delivery_record(const std::filesystem::path& path, const DeliveryRecord& record);

// The record of one receiver in its file, for the remote writer's thread
// alone. It is written when it changed, at most every kRecordEvery unless
// asked for at once: the file only ever lags behind what was sent, so a kill
// sends a little twice and loses nothing. An empty path keeps nothing.
class DeliveryRecorder {
 public:
  static constexpr std::chrono::seconds kRecordEvery{30};
  enum class When { now, when_due };

  DeliveryRecorder(std::filesystem::path path, std::string receiver);

  // What an earlier run left about this receiver; none for another one's.
  std::optional<DeliveryRecord> take_up();
  // A failure to write is logged once, until a write succeeds again.
  void save(const DeliveryRecord& record, When when);
  // Whether a record is in the file (this run's or an earlier one's).
  bool saved() const { return m_saved.has_value(); }

 private:
  const std::filesystem::path m_path;
  const std::string m_receiver;
  std::optional<DeliveryRecord> m_saved;  // as the file holds it
  std::chrono::steady_clock::time_point m_saved_at;
  bool m_told_of_failure = false;
};

}  // namespace zarvo

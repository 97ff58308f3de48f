// What a receiver has had of the program's history, kept in a small file in
// the data folder (kRemoteWriteRecordFileName) so that an outage outlives the
// run that saw it: a program stopped while the receiver cannot be reached,
// or started again elsewhere, still fills the gap once it answers.
//
// A file of its own rather than a table of the history: it belongs to the
// sender, is a few hundred bytes, and is read before the history on disk
// has opened (or when it never does).
#pragma once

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

}  // namespace zarvo

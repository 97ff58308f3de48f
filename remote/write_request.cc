/*
 * Builds the remote write body from the inside out: labels and samples become small messages,
 * these are wrapped into a series, and the series into the request. Every helper appends to a
 * string, and a nested message is finished first because its length goes before its bytes.
 * Compression is a separate step for the caller.
 */
#include "remote/write_request.h"

#include <snappy.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace zarvo {

namespace {

enum WireType : uint8_t { varint = 0, fixed64 = 1, length_delimited = 2 };

// Seven bits go into each byte, lowest first, with the top bit set while more follow: 306 becomes
// b2 02. Zero still takes one byte.
void append_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out += static_cast<char>((value & 0x7f) | 0x80);
    value >>= 7;
  }
  out += static_cast<char>(value);
}

void append_key(std::string& out, uint32_t field, WireType type) {
  // The low three bits hold the wire type, so field 1 with length_delimited gives 0a and field 2
  // with varint gives 10.
  append_varint(out, (uint64_t{field} << 3) | type);
}

void append_bytes(std::string& out, uint32_t field, std::string_view bytes) {
  append_key(out, field, length_delimited);
  append_varint(out, bytes.size());
  out += bytes;
}

// Protocol buffers write a double as its IEEE 754 bits, least significant
// byte first, whatever the machine's order.
void append_double(std::string& out, uint32_t field, double value) {
  append_key(out, field, fixed64);
  uint64_t bits = std::bit_cast<uint64_t>(value);
  for (int i = 0; i < 8; ++i) {
    out += static_cast<char>(bits & 0xff);
    bits >>= 8;
  }
}

std::string label_message(const Label& label) {
  std::string out;
  append_bytes(out, 1, label.name);
  append_bytes(out, 2, label.value);
  return out;
}

std::string sample_message(const Sample& sample) {
  std::string out;
  // Both fields are written even when zero, so a sample takes at least 11 bytes: nine for the
  // value, two for the time.
  append_double(out, 1, sample.value);
  // int64 is a varint of the two's complement: a time before 1970 takes ten bytes.
  append_key(out, 2, varint);
  append_varint(out, static_cast<uint64_t>(sample.timestamp_ms));
  return out;
}

std::string series_message(const TimeSeries& series) {
  // Pointers spare copying the strings and leave the caller's series in its own order; they stay
  // valid because `series` outlives them.
  std::vector<const Label*> sorted;
  for (const Label& label : series.labels) {
    sorted.push_back(&label);
  }
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Label* a, const Label* b) { return a->name < b->name; });
  std::string out;
  for (const Label* label : sorted) {
    append_bytes(out, 1, label_message(*label));
  }
  for (const Sample& sample : series.samples) {
    append_bytes(out, 2, sample_message(sample));
  }
  return out;
}

}  // namespace

std::vector<Label> sample_series_labels(const MetricSample& sample) {
  std::vector<Label> labels = {{"__name__", sample.name}};
  for (const auto& [name, value] : sample.labels) {
    labels.push_back({name, value});
  }
  return labels;
}

std::string encode_write_request(const std::vector<TimeSeries>& series) {
  std::string out;
  for (const TimeSeries& one : series) {
    if (!one.samples.empty()) {
      append_bytes(out, 1, series_message(one));
    }
  }
  return out;
}

std::string snappy_compressed(std::string_view data) {
  std::string out;
  snappy::Compress(data.data(), data.size(), &out);
  return out;
}

}  // namespace zarvo

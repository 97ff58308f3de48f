/*
 * Parses the names and units given to serial channels, and builds titles from them. An entry's
 * position between the commas is its channel number, so an empty entry skips a channel. An entry
 * is a name, optionally followed by a blank and a unit; the first one that breaks a rule ends the
 * parse with a message. The helpers step through whole UTF-8 characters and rely on the validity
 * check that parse_serial_channels makes before it looks at an entry.
 */
#include "settings/serial_channels.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "common/ascii.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

// The members a reading may already have (collectors/host_collector.cc,
// serial_collector.cc, and what the agent adds), besides the patterns below.
constexpr std::array<std::string_view, 16> kReadingMembers = {
    "cpu_percent",       "mem_percent",    "mem_used_mb",     "disk_percent",
    "net_bytes_sent",    "net_bytes_recv", "battery_percent", "battery_plugged",
    "battery_secs_left", "disk_read_ms",   "disk_write_ms",   "raw",
    "serial_error",      "anomaly",        "anomaly_score",   "inference",
};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The length of the UTF-8 character that begins with `lead` (valid text).
size_t character_length(unsigned char lead) {
  // At the start of a valid character the lead is never 0x80 to 0xBF, so two comparisons suffice
  // between lengths 2 and 4: 0xC3 gives 2, 0xE2 gives 3.
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// A C0 or C1 control, or DEL, at the start of `character`.
bool is_control(std::string_view character) {
  // The C1 controls U+0080 to U+009F are the bytes C2 80 to C2 9F, hence the bound on the second
  // byte.
  const auto lead = static_cast<unsigned char>(character[0]);
  return lead < 0x20 || lead == 0x7F ||
         (lead == 0xC2 && static_cast<unsigned char>(character[1]) < 0xA0);
}

// A letter for a name: an ASCII letter, or any character beyond ASCII that
// is neither white space nor a control.
bool is_name_letter(std::string_view character) {
  if (character.size() == 1) {
    return is_ascii_letter(character[0]);
  }
  // Trimming a single character leaves nothing just when it is white space.
  return !is_control(character) && !trim_unicode_whitespace(character).empty();
}

bool is_channel_name(std::string_view name) {
  for (size_t at = 0; at < name.size();) {
    const std::string_view character =
        name.substr(at, character_length(static_cast<unsigned char>(name[at])));
    const bool taken = is_name_letter(character) ||
                       (at > 0 && character.size() == 1 &&
                        (is_digit(character[0]) || character[0] == '_' || character[0] == '-'));
    if (!taken) {
      return false;
    }
    at += character.size();
  }
  return !name.empty();
}

// ch<N> and ch<N>_raw, in any letter case.
bool is_channel_key(std::string_view name) {
  if (!starts_with_ignoring_case(name, "ch")) {
    return false;
  }
  std::string_view digits = name.substr(2);
  // The size must exceed 4 so that something remains: "ch7_raw" leaves "7", while "ch_raw" keeps
  // "_raw" and fails the digit test.
  if (digits.size() > 4 && equal_ignoring_case(digits.substr(digits.size() - 4), "_raw")) {
    digits.remove_suffix(4);
  }
  return !digits.empty() && std::ranges::all_of(digits, is_digit);
}

bool is_reading_member(std::string_view name) {
  return is_channel_key(name) || starts_with_ignoring_case(name, "temp_") ||
         std::ranges::any_of(kReadingMembers, [&](std::string_view member) {
           return equal_ignoring_case(name, member);
         });
}

bool has_control(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const size_t length = character_length(static_cast<unsigned char>(text[at]));
    if (is_control(text.substr(at, length))) {
      return true;
    }
    at += length;
  }
  return false;
}

// The unit as written, without one pair of brackets around it.
std::string_view unbracketed(std::string_view unit) {
  // The size test guards front() and back(), which need a non-empty view. The brackets must match:
  // "[ V ]" gives "V", but "(V]" stays as written.
  if (unit.size() >= 2 && ((unit.front() == '(' && unit.back() == ')') ||
                           (unit.front() == '[' && unit.back() == ']'))) {
    return trim_unicode_whitespace(unit.substr(1, unit.size() - 2));
  }
  return unit;
}

}  // namespace

std::variant<SerialChannels, std::string> parse_serial_channels(std::string_view text) {
  SerialChannels channels;
  if (trim_unicode_whitespace(text).empty()) {
    return channels;
  }
  if (!is_valid_utf8(text)) {
    return std::string("the names are not UTF-8 text");
  }
  // Empty entries count toward the limit too: "a,,b" is 3 entries.
  const size_t entries = static_cast<size_t>(std::ranges::count(text, ',')) + 1;
  if (entries > kMostChannelNames) {
    return fmt::format("{} entries: at most {} channels can be named", entries, kMostChannelNames);
  }
  size_t start = 0;
  // The number advances in the loop header, so `continue` counts the skipped channel: "a,,b" names
  // channels 0 and 2.
  for (size_t number = 0; start <= text.size(); ++number) {
    const size_t comma = std::min(text.find(',', start), text.size());
    const std::string_view entry = trim_unicode_whitespace(text.substr(start, comma - start));
    start = comma + 1;
    if (entry.empty()) {
      continue;  // that channel keeps its key
    }
    // Without a blank the index is the entry's size, for which substr gives an empty unit instead
    // of throwing.
    const size_t blank = std::min(entry.find_first_of(" \t"), entry.size());
    const std::string_view name = entry.substr(0, blank);
    const std::string_view unit = unbracketed(trim_unicode_whitespace(entry.substr(blank)));
    if (!is_channel_name(name)) {
      return fmt::format("\"{}\" is no channel name: a letter first, then letters, digits, _ or -",
                         name);
    }
    // Counted in code points: "Büro" is 4 long, though it takes 5 bytes.
    if (code_point_count(name) > kLongestChannelName) {
      return fmt::format("the name \"{}\" is longer than {} characters", name, kLongestChannelName);
    }
    if (is_reading_member(name)) {
      return fmt::format("{} is a name that readings already use", name);
    }
    // Names that differ only in ASCII letter case count as repeated.
    if (std::ranges::any_of(channels, [&](const SerialChannel& channel) {
          return equal_ignoring_case(channel.name, name);
        })) {
      return fmt::format("the name {} is given twice", name);
    }
    // The name needs no such test, as is_channel_name has already refused controls.
    if (has_control(unit)) {
      return fmt::format("the unit of {} holds a control character", name);
    }
    if (code_point_count(unit) > kLongestChannelUnit) {
      return fmt::format("the unit of {} is longer than {} characters", name, kLongestChannelUnit);
    }
    channels.push_back({number, std::string(name), std::string(unit)});
  }
  return channels;
}

std::string SerialChannel::key() const { return fmt::format("ch{}", number); }

std::string channel_title(const SerialChannel& channel) {
  return channel.unit.empty() ? channel.name : channel.name + " (" + channel.unit + ")";
}

std::vector<std::pair<std::string, std::string>> channel_member_titles(
    const SerialChannels& channels) {
  std::vector<std::pair<std::string, std::string>> titles;
  // Two titles for each channel: number 2, name "Flow" and unit "l/min" give ch2 the title "Flow
  // (l/min)" and ch2_raw the title "Flow (text)".
  for (const SerialChannel& channel : channels) {
    titles.emplace_back(channel.key(), channel_title(channel));
    titles.emplace_back(channel.key() + "_raw", channel.name + " (text)");
  }
  return titles;
}

}  // namespace zarvo

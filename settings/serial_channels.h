// The setting serial_channels: names, and units, for the channels of a serial
// instrument, such as "temperature °C, pressure kPa". The readings keep their
// keys (ch0, ch1, ...); the names are for the page, the CSV's header and the
// alert rules ("temperature above 80" reads ch0).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarvo {

struct SerialChannel {
  size_t number = 0;  // the field's index in the line: the reading's ch<number>
  std::string name;
  std::string unit;  // empty: none

  // "ch0", the reading's key of the channel's number.
  std::string key() const;
  bool operator==(const SerialChannel&) const = default;
};

using SerialChannels = std::vector<SerialChannel>;

// The bounds of the setting, in code points for the texts.
inline constexpr size_t kMostChannelNames = 256;
inline constexpr size_t kLongestChannelName = 32;
inline constexpr size_t kLongestChannelUnit = 16;

// Comma-separated entries, the first naming ch0, the next ch1, and so on; an
// empty entry leaves its channel unnamed ("a, , c" names ch0 and ch2), an
// empty text names none, and more names than the instrument has channels are
// no fault. An entry is a name, then optionally blanks and the unit (the rest
// of the entry, blanks inside it kept; one pair of brackets around it,
// "(°C)" or "[°C]", dropped). A name begins with a letter, then letters,
// digits, _ or -, where every character beyond ASCII (ü, µ, 温) counts as a
// letter but white space and controls; at most kLongestChannelName; not
// given twice (in any ASCII letter case); never a name that readings already
// use (cpu_percent and the other host figures, temp_..., raw, serial_error,
// ch<N>, ch<N>_raw, anomaly, anomaly_score, inference), so that an alert
// rule's member always means one thing. A unit has no control characters
// and at most kLongestChannelUnit. At most kMostChannelNames entries.
// Gives the named channels by number, or a description of the first fault
// that names the entry at fault.
std::variant<SerialChannels, std::string> parse_serial_channels(std::string_view text);

// "temperature (°C)", or "temperature" without a unit: how a channel's
// numbers are headed (the CSV's columns, the page's charts).
std::string channel_title(const SerialChannel& channel);

// The reading members of the named channels with their titles: "ch0" with
// "temperature (°C)", and "ch0_raw" (the field as text, when it is not a
// number) with "temperature (text)".
std::vector<std::pair<std::string, std::string>> channel_member_titles(
    const SerialChannels& channels);

}  // namespace zarvo

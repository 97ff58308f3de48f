// The settings writer: the file's text, and its safe replacement on disk.
#pragma once

#include <filesystem>
#include <string>

#include "settings/settings_types.h"

namespace zarvo {

// One line per key, in the mapping's order, each ended by the platform's
// line end (so an empty mapping gives a single line end): the key, ":", and
// unless the value is null, a blank and the value:
//   text       between double quotes, unchanged unless it holds a double
//              quote, a backslash or a control character; those are written
//              as YAML escapes (\" \\ \n \r \t \xNN \uNNNN) so that a YAML
//              reader gives the text back unchanged
//   boolean    true or false
//   integer    decimal digits, "-" before a negative one, any size
//   real       the shortest form that reads back the same, with a point
//              before an exponent, which YAML 1.1 needs to read a real
//              (300.0, 1.0e-05, 1.5e+300); .inf, -.inf and .nan
//   array or   JSON-like flow form ([1, "a"], {"k": null}), which YAML reads
//   object     back
// A key is written as it is, or between double quotes with escapes when it
// could not stand plain (an indicator first, ": " or " #" inside, blanks at
// either end, a byte order mark first, a control character) or would read
// as anything but its text by the YAML 1.1 type rules (yaml_scalar.h: "",
// "~", "yes", "1", "0x10", "1:30", "2001-12-14", "<<"...). A key
// whose written form is longer than 1024 bytes, which YAML reads only after
// a "? ", is written "? key", line end, ": value" (in a flow mapping "? key:").
std::string format_settings_text(const Settings& settings);

// The file's bytes: format_settings_text in `codeset` (see locale_text.h), with
// the platform's line ends (common/line_end.h), each line checked by reading
// it back with this build's reader (read_settings_text). Throws SettingsError
// naming the key whose line the codeset cannot hold, or whose value would not
// read back unchanged, with the reason: with the YAML reader a value nested
// too deep; with the line reader also null, lists and mappings, text with a
// quote at an end, a control character or a backslash, text that reads as a
// boolean or a number ("yes", "300"), and infinities and NaN.
std::string encode_settings_text(const Settings& settings, const std::string& codeset);

// Writes the settings to `path` in the locale's encoding, creating missing
// folders (mode 0700). The file is replaced atomically: an existing file
// keeps its mode, a new one gets 0600, and a failed write leaves the former
// content whole. Nothing is touched when a line cannot be formed. Throws
// SettingsError.
void save_config(const std::filesystem::path& path, const Settings& settings);

}  // namespace zarvo

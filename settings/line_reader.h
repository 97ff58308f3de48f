// The line reader: reads "key: value" lines without a YAML library.
#pragma once

#include <string_view>

#include "settings/settings_types.h"

namespace zarvo {

// Reads UTF-8 text line by line (lines end at LF, CR LF or CR). Blank lines,
// lines starting with "#" and lines without ":" are skipped; the rest split
// at their first ":" into a key and a value, both trimmed of white space.
// Both lose double quotes, then single quotes, at both ends (the settings
// writer quotes keys such as "1" or "yes" that YAML would read as another
// type). The value becomes a boolean (true/yes/false/no in any case), an
// integer, a real, or else stays text. A repeated key keeps its first place
// and its last value. There are no comments after values, no escapes and no
// nesting.
Settings read_settings_lines(std::string_view text);

}  // namespace zarvo

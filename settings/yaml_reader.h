// The YAML reader: the settings file read as one YAML 1.1 document.
#pragma once

#include <string_view>

#include "settings/settings_types.h"

namespace zarvo {

// Reads UTF-8 text as at most one YAML 1.1 document of plain data. Lines end
// at LF, CR LF, CR or NEL. Plain scalars follow the YAML 1.1 type rules (see
// yaml_scalar.h), quoted ones are text, the standard tags !!str, !!int,
// !!float, !!bool, !!null, !!timestamp, !!seq and !!map are honoured; mapping
// keys become their text, sequences and mappings become arrays and objects.
// A merge key "<<" brings in the members of a mapping, or of a sequence of
// mappings, that the mapping does not set itself (earlier mappings of a
// sequence win over later ones); merged members come first. An empty stream,
// or a document whose value counts as false (null, false, 0, 0.0, "", [] or
// {}), gives empty settings.
// Throws SettingsError on a syntax error ("line L, column C: ..."), a quoted
// scalar without its closing quote, a character that YAML does not allow in
// a file (control characters but tab and line breaks, U+FFFE, U+FFFF), a
// second document, another tag, a merge key whose value is not a mapping or
// a sequence of them, an unquoted "<<" or "=" that is not a mapping key, a
// document that is not a mapping, sequences and mappings nested more than 64
// levels deep (also once aliases are expanded; the parser stops at the 65th
// level, so its recursion stays shallow), aliases that expand to far more
// values than the text holds, or an integer too long to convert (see
// yaml_scalar.h). Time and memory grow linearly with the text.
Settings read_settings_yaml(std::string_view text);

}  // namespace zarvo

// The setting remote_write_labels: the label pairs that remote write adds to
// every series it sends, such as "desktop=lab-07, room=b2".
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace zarvo {

using LabelPairs = std::vector<std::pair<std::string, std::string>>;

// Comma-separated name=value pairs, blanks around either side dropped; an
// empty text gives none. A name is a Prometheus label name,
// [a-zA-Z_][a-zA-Z0-9_]*, not beginning with "__" (those are the receiver's
// own), given once; a value is UTF-8 text, not empty, without a comma.
// Gives the pairs, or a description of the first fault that names the pair
// at fault.
std::variant<LabelPairs, std::string> parse_remote_write_labels(std::string_view text);

}  // namespace zarvo

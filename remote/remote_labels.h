// The labels that every series sent by remote write carries: job="zarvo",
// instance = the computer's host name, and the pairs of the setting
// remote_write_labels.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "remote/write_request.h"

namespace zarvo {

// The pairs of a remote_write_labels text such as "desktop=lab-07, room=b2":
// comma-separated name=value pairs, blanks around either side dropped; an
// empty text gives none. A name is a Prometheus label name,
// [a-zA-Z_][a-zA-Z0-9_]*, not beginning with "__" (those are the receiver's
// own), given once; a value is UTF-8 text, not empty, without a comma.
// Gives the pairs, or a description of the first fault that names the pair
// at fault.
std::variant<std::vector<Label>, std::string> parse_remote_labels(std::string_view text);

// job="zarvo", instance=`host_name`, then `extra`; a pair of `extra` named
// job or instance takes the place of the default.
std::vector<Label> series_labels(std::string_view host_name, const std::vector<Label>& extra);

// The computer's host name, as the system gives it; "localhost" when it
// gives none.
std::string local_host_name();

}  // namespace zarvo

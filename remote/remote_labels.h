// The labels that every series sent by remote write carries: job="zarvo",
// instance = the computer's host name, and the pairs of the setting
// remote_write_labels.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "remote/write_request.h"
#include "settings/remote_write_labels.h"

namespace zarvo {

// job="zarvo", instance=`host_name`, then `extra`; a pair of `extra` named
// job or instance takes the place of the default.
std::vector<Label> series_labels(std::string_view host_name, const LabelPairs& extra);

// The computer's host name, as the system gives it; "localhost" when it
// gives none.
std::string local_host_name();

}  // namespace zarvo

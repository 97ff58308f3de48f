#include "remote/remote_labels.h"

#include <algorithm>

namespace zarvo {

std::vector<Label> series_labels(std::string_view host_name, const LabelPairs& extra) {
  std::vector<Label> labels = {{"job", "zarvo"}, {"instance", std::string(host_name)}};
  for (const auto& pair : extra) {
    auto same = std::find_if(labels.begin(), labels.end(),
                             [&](const Label& own) { return own.name == pair.first; });
    if (same != labels.end()) {
      same->value = pair.second;
    } else {
      labels.push_back({pair.first, pair.second});
    }
  }
  return labels;
}

}  // namespace zarvo

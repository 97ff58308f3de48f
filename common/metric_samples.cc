/*
 * Turns a list of metric samples into Prometheus exposition text in two passes. The first groups
 * pointers to the samples by name, in order of first appearance; the second writes each group's
 * HELP and TYPE lines, then one line per sample. Grouping copies no sample, so the list must stay
 * unchanged until the text is returned.
 */
#include "common/metric_samples.h"

#include <cmath>
#include <unordered_map>

#include "common/number_text.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

// Backslash and line feed escaped, and the double quote too in a label value.
std::string escaped(std::string_view text, bool quote) {
  std::string out;
  // One pass over the characters, so a backslash added by one escape is not escaped again.
  for (char c : decode_utf8_lossy(text)) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '"' && quote) {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

// format_real would give "nan" and "inf", so non-finite values get the exposition format's
// spelling here first.
std::string value_text(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  return format_real(value);
}

}  // namespace

std::string metric_samples_text(std::span<const MetricSample> samples) {
  // The families in the order of their first sample, each with its samples.
  std::vector<std::vector<const MetricSample*>> families;
  std::unordered_map<std::string_view, size_t> family_of;
  for (const MetricSample& sample : samples) {
    // emplace leaves an existing entry alone, so families.size() becomes the index of a new name
    // only: names a, b, a give 0, 1, 0.
    const auto [found, added] = family_of.emplace(sample.name, families.size());
    if (added) {
      families.emplace_back();
    }
    families[found->second].push_back(&sample);
  }
  std::string out;
  for (const std::vector<const MetricSample*>& family : families) {
    // There is a first sample: a family is created just before one is pushed into it.
    const MetricSample& first = *family.front();
    out += "# HELP ";
    out += first.name;
    out += ' ';
    out += escaped(first.help, false);
    out += "\n# TYPE ";
    out += first.name;
    out += first.type == MetricType::counter ? " counter\n" : " gauge\n";
    for (const MetricSample* sample : family) {
      out += sample->name;
      if (!sample->labels.empty()) {
        out += '{';
        for (size_t i = 0; i < sample->labels.size(); ++i) {
          if (i > 0) {
            out += ',';
          }
          out += sample->labels[i].first;
          out += "=\"";
          out += escaped(sample->labels[i].second, true);
          out += '"';
        }
        out += '}';
      }
      out += ' ';
      out += sample->integer_text.empty() ? value_text(sample->value) : sample->integer_text;
      out += '\n';
    }
  }
  return out;
}

}  // namespace zarvo

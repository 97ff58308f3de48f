/*
 * Sorts an answer by trying the clearest sign first: an error member, then a known word under a
 * label name, then a boolean. Booleans get their turn only after all members were searched for a
 * word, so a label wins even when it comes after a flag. The tables are in lower case because
 * names and words are lowered before the lookup.
 */
#include "inference/verdict.h"

#include <algorithm>
#include <array>
#include <string>

#include "common/ascii.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

constexpr std::array<std::string_view, 5> kLabelMembers = {"label", "status", "verdict", "class",
                                                           "state"};
constexpr std::array<std::string_view, 13> kNormalWords = {
    "normal", "ok",    "okay", "good",  "healthy",  "nominal", "pass",
    "passed", "fine", "clear", "none", "negative", "false"};
constexpr std::array<std::string_view, 19> kAttentionWords = {
    "anomaly", "anomalous", "abnormal", "alert", "alarm",   "attention", "warning",
    "warn",    "critical",  "fail",     "failed", "failure", "fault",     "bad",
    "error",   "outlier",   "positive", "true",   "high"};
constexpr std::array<std::string_view, 7> kGoodFlags = {"ok",     "normal", "healthy", "pass",
                                                        "passed", "valid",  "success"};

template <size_t N>
bool among(const std::array<std::string_view, N>& words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

}  // namespace

Verdict verdict_of(const Json& answer) {
  if (!answer.is_object()) {
    return Verdict::other;
  }
  const JsonObject& members = answer.as_object();
  // The member's presence is enough, whatever its value: {"error": null} is an error too.
  if (members.contains("error")) {
    return Verdict::error;
  }
  for (const auto& [name, value] : members) {
    if (value.is_text() && among(kLabelMembers, ascii_lower(name))) {
      const std::string word = ascii_lower(trim_unicode_whitespace(value.as_text()));
      if (among(kNormalWords, word)) {
        return Verdict::normal;
      }
      // An unknown word does not end the search: {"status": "done", "label": "OK"} passes over
      // "done" and gives normal.
      if (among(kAttentionWords, word)) {
        return Verdict::attention;
      }
    }
  }
  for (const auto& [name, value] : members) {
    if (value.is_bool()) {
      // Equality covers both senses of a flag: {"valid": false} compares false with true and needs
      // attention, {"anomaly": false} compares false with false and is normal.
      const bool good = among(kGoodFlags, ascii_lower(name));
      return value.as_bool() == good ? Verdict::normal : Verdict::attention;
    }
  }
  return Verdict::other;
}

std::string_view verdict_name(Verdict verdict) {
  switch (verdict) {
    case Verdict::normal:
      return "Normal";
    case Verdict::attention:
      return "Needs attention";
    case Verdict::error:
      return "Error";
    case Verdict::other:
      break;
  }
  return "Other answer";
}

}  // namespace zarvo

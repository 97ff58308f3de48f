/*
 * Turns the text of an alert rule into an AlertRule and decides whether such a rule holds for a
 * given subject. Parsing cuts the trimmed text into words, takes a closing duration off, reads the
 * source from the front and hands what remains to the test reader; the first problem met ends it
 * with a reason. Evaluation picks one value out of the subject according to the source, applies
 * the test and returns the value's text. In between, a caller may swap an alias for the member it
 * stands for. Nothing is kept between calls.
 */
#include "notify/alert_rule.h"

#include <cmath>
#include <vector>

#include "common/ascii.h"
#include "common/json_text.h"
#include "common/number_text.h"
#include "common/utf8.h"

namespace zarvo {

namespace {

// The prefixes include the dot, so inference_count or anomaly_count remain ordinary members of a
// reading.
constexpr std::string_view kInferencePrefix = "inference.";
constexpr std::string_view kAnomalyWord = "anomaly";
constexpr std::string_view kAnomalyPrefix = "anomaly.";
constexpr std::string_view kTestChoices = "is true, is false, equals TEXT, above N or below N";

ParsedAlertRule failure(std::string reason) { return {std::nullopt, std::move(reason)}; }

std::string quoted(std::string_view word) {
  std::string out = "'";
  out += word;
  out += '\'';
  return out;
}

// Narrower than the white space trimmed off the ends of a rule: a line break inside the text is
// part of a word.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The words of `text`, as views into it.
std::vector<std::string_view> split_words(std::string_view text) {
  // The views stay valid only as long as the buffer behind `text`; offset_in also needs them to
  // point into it.
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < text.size()) {
    if (is_blank(text[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !is_blank(text[end])) {
      ++end;
    }
    words.push_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// Where `word`, a view into `text`, begins in it.
size_t offset_in(std::string_view text, std::string_view word) {
  // Plain pointer distance, so a word copied into another buffer would give a meaningless offset.
  return static_cast<size_t>(word.data() - text.data());
}

// A dotted path has a name between every two dots and at both ends.
bool is_dotted_path(std::string_view path) {
  return !path.empty() && path.front() != '.' && path.back() != '.' &&
         path.find("..") == std::string_view::npos;
}

// Reads the test words (after the source) into `rule`; returns the reason
// when they are not a test. `rest` is the text from the test's first word to
// the end of the test (the duration left off), for the TEXT of equals.
std::optional<std::string> read_test(const std::vector<std::string_view>& words,
                                     std::string_view rest, std::string_view source,
                                     AlertRule& rule) {
  if (words.empty()) {
    return quoted(source) + " needs a test: " + std::string(kTestChoices);
  }
  const std::string_view keyword = words[0];
  // How many words the test has taken; whatever lies beyond is reported below as unexpected.
  size_t used = 0;
  if (equal_ignoring_case(keyword, "is")) {
    if (words.size() < 2 ||
        !(equal_ignoring_case(words[1], "true") || equal_ignoring_case(words[1], "false"))) {
      return "'is' takes true or false" + (words.size() < 2 ? "" : ", not " + quoted(words[1]));
    }
    rule.test = equal_ignoring_case(words[1], "true") ? AlertTest::is_true : AlertTest::is_false;
    used = 2;
  } else if (equal_ignoring_case(keyword, "equals")) {
    rule.test = AlertTest::equals;
    // Taken from the raw text rather than from the words, so inner spacing survives: "equals
    // needs  a\tlook" gives "needs  a\tlook". `rest` starts with the keyword, which makes its size
    // the right cut.
    rule.expected = trim_unicode_whitespace(rest.substr(keyword.size()));
    if (rule.expected.empty()) {
      return std::string("'equals' needs a text to compare with");
    }
    // Everything after the keyword belongs to the text, so the check for extra words must not run.
    return std::nullopt;
  } else if (equal_ignoring_case(keyword, "above") || equal_ignoring_case(keyword, "below")) {
    const std::string name = ascii_lower(keyword);
    if (words.size() < 2) {
      return quoted(name) + " takes a number";
    }
    const std::optional<double> limit = parse_real_text(words[1]);
    // Comparisons with NaN are false, so a rule with that limit could never hold.
    if (!limit || std::isnan(*limit)) {
      return quoted(name) + " takes a number, not " + quoted(words[1]);
    }
    rule.test = name == "above" ? AlertTest::above : AlertTest::below;
    rule.limit = *limit;
    used = 2;
  } else {
    return "unknown test " + quoted(keyword) + ": use " + std::string(kTestChoices);
  }
  if (words.size() > used) {
    const std::string_view extra = words[used];
    // A duration in its proper place was removed before this call. A "for" found here is
    // incomplete or misplaced, as in "above 90 for 30" without the s.
    if (equal_ignoring_case(extra, "for")) {
      return "write the duration at the end as 'for N s'";
    }
    // Quotes the accepted part as written: for "above 90 percent" the last used word starts at 6
    // and has 2 characters, so the first 8, "above 90", are shown.
    return "unexpected " + quoted(extra) + " after " +
           quoted(rest.substr(0, offset_in(rest, words[used - 1]) + words[used - 1].size()));
  }
  return std::nullopt;
}

// The member at `path`: a member of that very name, else the dotted path
// through nested objects.
const Json* find_member(const JsonObject& object, std::string_view path) {
  // Only the top level is searched for the whole dotted name. Further down each step takes one
  // part, so a.b.c does not find "b.c" inside "a".
  if (const Json* whole = object.find(path)) {
    return whole;
  }
  const JsonObject* level = &object;
  for (;;) {
    const size_t dot = path.find('.');
    // Without a dot left, substr(0, npos) is the whole remaining path, and the member found, or
    // null, is the answer.
    const Json* member = level->find(path.substr(0, dot));
    if (dot == std::string_view::npos || member == nullptr) {
      return member;
    }
    if (!member->is_object()) {
      return nullptr;
    }
    level = &member->as_object();
    path.remove_prefix(dot + 1);
  }
}

// Text appears without JSON quotes, and cutting by code points keeps a multi-byte character from
// being split.
std::string value_text(const Json& value) {
  std::string text = value.is_text() ? decode_utf8_lossy(value.as_text()) : to_json_text(value);
  return first_code_points(text, kAlertValueLength);
}

// A yes or no: booleans, and numbers (zero is no). NaN is neither.
std::optional<bool> as_flag(const Json& value) {
  if (value.is_bool()) {
    return value.as_bool();
  }
  if (value.is_number()) {
    const double number = value.number_as_real();
    if (std::isnan(number)) {
      return std::nullopt;
    }
    return number != 0;
  }
  return std::nullopt;
}

// Text in number form counts, so a reading of " 95 " can be above 90; a boolean does not.
std::optional<double> as_number(const Json& value) {
  if (value.is_number()) {
    return value.number_as_real();
  }
  if (value.is_text()) {
    return parse_real_text(value.as_text());
  }
  return std::nullopt;
}

// Three ways to match, tried in turn: the text itself, the JSON text, the numeric value. The last
// is for numbers only, so 5.0 equals "5" but the text "5.0" does not.
bool equals_text(const Json& value, const std::string& expected) {
  if (value.is_text() && value.as_text() == expected) {
    return true;
  }
  if (to_json_text(value) == expected) {
    return true;
  }
  const std::optional<double> number = parse_real_text(expected);
  return value.is_number() && number && value.number_as_real() == *number;
}

bool test_holds(const AlertRule& rule, const Json& value) {
  switch (rule.test) {
    case AlertTest::is_true:
      // An empty optional equals neither true nor false, so a value that is no flag fails both
      // this test and the next.
      return as_flag(value) == true;
    case AlertTest::is_false:
      return as_flag(value) == false;
    case AlertTest::equals:
      return equals_text(value, rule.expected);
    case AlertTest::above: {
      const std::optional<double> number = as_number(value);
      return number && *number > rule.limit;
    }
    case AlertTest::below: {
      const std::optional<double> number = as_number(value);
      return number && *number < rule.limit;
    }
  }
  return false;
}

std::string error_text(const JsonObject& answer) {
  // Dereferenced without a check: the caller must know that "error" is present.
  std::string text = value_text(*answer.find("error"));
  const Json* detail = answer.find("detail");
  if (detail != nullptr && !detail->is_null() &&
      !(detail->is_text() && detail->as_text().empty())) {
    text += ": " + value_text(*detail);
  }
  // Both parts may already have the full length, so the joined text is cut once more.
  return first_code_points(text, kAlertValueLength);
}

}  // namespace

ParsedAlertRule parse_alert_rule(std::string_view written) {
  const std::string_view text = trim_unicode_whitespace(written);
  std::vector<std::string_view> words = split_words(text);
  if (words.empty()) {
    return failure("the rule is empty");
  }
  AlertRule rule;
  rule.text = text;

  // The duration, when the rule ends with one.
  size_t test_end = text.size();
  bool has_duration = false;
  const size_t count = words.size();
  // Looks at the last three words only. This comes before the test is read, so "equals on for 5 s"
  // compares with "on" and lasts 5 s, while "ch0_raw equals for" keeps "for" as its text.
  if (count >= 3 && equal_ignoring_case(words[count - 3], "for") &&
      equal_ignoring_case(words[count - 1], "s")) {
    const std::optional<double> seconds = parse_real_text(words[count - 2]);
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0) {
      return failure("'for' takes a number of seconds, not " + quoted(words[count - 2]));
    }
    rule.hold_for = std::chrono::duration<double>(*seconds);
    has_duration = true;
    // The test ends where "for" begins; rule.text still has the duration, since the text names the
    // rule.
    test_end = offset_in(text, words[count - 3]);
    words.resize(count - 3);
    if (words.empty()) {
      return failure("the rule needs a source and a test before 'for'");
    }
  }

  const std::string_view source = words[0];
  // Index of the first test word: 1 after a one-word source, 2 after "inference error".
  size_t test_start = 1;
  if (equal_ignoring_case(source, "inference")) {
    if (words.size() < 2 || !equal_ignoring_case(words[1], "error")) {
      return failure("'inference' is followed by '.' and a member (inference.anomaly) or 'error'");
    }
    rule.source = AlertSource::inference_error;
    test_start = 2;
  } else if (starts_with_ignoring_case(source, kInferencePrefix)) {
    rule.source = AlertSource::inference;
    rule.path = source.substr(kInferencePrefix.size());
    if (!is_dotted_path(rule.path)) {
      return failure(quoted(source) + " does not name a member of the inference answer");
    }
  } else if (equal_ignoring_case(source, kAnomalyWord)) {
    rule.source = AlertSource::anomaly;
  } else if (starts_with_ignoring_case(source, kAnomalyPrefix)) {
    rule.source = AlertSource::anomaly;
    rule.path = source.substr(kAnomalyPrefix.size());
    // Dots are not checked as they are for the inference path, because names among the anomaly
    // scores are looked up whole.
    if (rule.path.empty()) {
      return failure(quoted(source) + " does not name a member of the reading");
    }
  } else {
    rule.source = AlertSource::reading;
    rule.path = source;
  }
  // Checked before the test is read, so this reason wins over a faulty test.
  if (has_duration && rule.source != AlertSource::reading && rule.source != AlertSource::anomaly) {
    return failure("'for N s' applies to reading and anomaly sources only");
  }

  const std::vector<std::string_view> test_words(words.begin() + test_start, words.end());
  const std::string_view source_text =
      text.substr(0, offset_in(text, words[test_start - 1]) + words[test_start - 1].size());
  if (rule.source == AlertSource::inference_error) {
    if (test_words.empty()) {
      // AlertRule starts out with is_true, which is what "inference error" alone means.
      return {std::move(rule), {}};
    }
    // Only is true and is false get past this point, so read_test cannot set a text or a limit on
    // such a rule.
    const bool is_flag_test =
        test_words.size() == 2 && equal_ignoring_case(test_words[0], "is") &&
        (equal_ignoring_case(test_words[1], "true") || equal_ignoring_case(test_words[1], "false"));
    if (!is_flag_test) {
      return failure(
          "'inference error' takes no test, or is true or is false; inference.error reads the "
          "error's value");
    }
  }
  // May end in blanks when a duration followed; equals trims them off.
  const std::string_view rest =
      test_words.empty()
          ? std::string_view()
          : text.substr(offset_in(text, test_words[0]), test_end - offset_in(text, test_words[0]));
  if (std::optional<std::string> reason = read_test(test_words, rest, source_text, rule)) {
    return failure(std::move(*reason));
  }
  return {std::move(rule), {}};
}

// Compares the whole path with exact letter case and takes the first match.
AlertRule with_member_aliases(AlertRule rule, const MemberAliases& aliases) {
  if (rule.source != AlertSource::reading && rule.source != AlertSource::anomaly) {
    return rule;
  }
  for (const auto& [name, member] : aliases) {
    if (rule.path == name) {
      rule.path = member;
      // The path has just changed, so going on could rewrite it again: with temperature to ch0 and
      // ch0 to ch1, temperature would end up at ch1.
      break;
    }
  }
  return rule;
}

std::optional<std::string> holding_value(const AlertRule& rule, const JsonObject& subject) {
  if (rule.source == AlertSource::inference_error) {
    const bool failed = subject.contains("error");
    // Holds when presence of an error and the wanted answer agree: an error with is true, or none
    // with is false.
    if (failed != (rule.test == AlertTest::is_true)) {
      return std::nullopt;
    }
    return failed ? error_text(subject) : "no error";
  }
  const Json* value = nullptr;
  // Reading and inference rules share the dotted lookup; anomaly rules read either the overall
  // score or one entry of "members".
  if (rule.source != AlertSource::anomaly) {
    value = find_member(subject, rule.path);
  } else if (rule.path.empty()) {
    value = subject.find("score");
  } else if (const Json* members = subject.find("members"); members && members->is_object()) {
    value = members->as_object().find(rule.path);
  }
  if (value == nullptr || !test_holds(rule, *value)) {
    return std::nullopt;
  }
  return value_text(*value);
}

// Member scores sit one level down, so a member named "score" cannot collide with the overall
// score.
JsonObject anomaly_alert_subject(double score, JsonObject member_scores) {
  return JsonObject{{"score", score}, {"members", std::move(member_scores)}};
}

}  // namespace zarvo

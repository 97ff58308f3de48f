// The number text forms: what parse_real_text and parse_integer_json accept
// is written in a form that reads back as the same number, plain decimals
// read as the C library reads them, and every double's shortest form
// (format_real, and the JSON writer's) reads back as the same double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "common/number_text.h"
#include "fuzz/check.h"

namespace {

using zarvo::fuzz::check;

bool same_double(double a, double b) {
  return std::isnan(a) ? std::isnan(b) : std::memcmp(&a, &b, sizeof a) == 0;
}

void check_round_trips(double value) {
  const std::string text = zarvo::format_real(value);
  const std::optional<double> back = zarvo::parse_real_text(text);
  check(back && same_double(*back, value), "format_real reads back", text);
  const std::string json = zarvo::to_json_text(zarvo::Json(value));
  const zarvo::Json json_back = zarvo::parse_json(json);
  check(json_back.is_real() && same_double(json_back.as_real(), value),
        "the JSON writer's real reads back", json);
}

// [+-]?digits[.digits][(e|E)[+-]?digits], which strtod reads the same way.
bool is_plain_decimal(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789+-.eE") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (size == sizeof(double)) {
    double value = 0.0;
    std::memcpy(&value, data, sizeof value);
    check_round_trips(value);
  }
  if (const std::optional<double> real = zarvo::parse_real_text(text)) {
    check_round_trips(*real);
    if (is_plain_decimal(text)) {
      const double expected = std::strtod(text.c_str(), nullptr);
      check(same_double(*real, expected), "plain decimals read as strtod reads them", text);
    }
  }
  if (const std::optional<zarvo::Json> integer = zarvo::parse_integer_json(text)) {
    check(integer->is_integer(), "parse_integer_json gives an integer", text);
    const std::string digits = zarvo::to_json_text(*integer);
    const std::optional<zarvo::Json> back = zarvo::parse_integer_json(digits);
    check(back && *back == *integer, "integers read back", digits);
    const std::optional<int64_t> small = zarvo::parse_integer_text(text);
    check(small.has_value() == (integer->kind() == zarvo::Json::Kind::integer),
          "parse_integer_text takes what fits in int64", text);
    check(!small || *small == integer->as_integer(), "both integer readers agree", text);
  }
  return 0;
}

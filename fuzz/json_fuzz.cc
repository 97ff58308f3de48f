// The JSON reader and writer: whatever the reader accepts, the writer writes,
// and what it writes reads back as the same value. The written texts are
// compared, not the values, since NaN is not equal to itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json_text.h"
#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zarvo;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Json value;
  try {
    value = parse_json(bytes);
  } catch (const JsonParseError&) {
    return 0;
  }
  const std::string written = to_json_text(value);
  Json again;
  try {
    again = parse_json(written);
  } catch (const JsonParseError& error) {
    fuzz::check(false, "the writer's text reads back", written + "\n" + error.what());
  }
  fuzz::check(to_json_text(again) == written, "a value read back is written the same", written);
  const Json copy = again;  // copies, and destroys on the way out, the whole depth
  fuzz::check(to_json_text(copy) == written, "a copy is written the same", written);
  return 0;
}

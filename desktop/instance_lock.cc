// The lock file's record, the same on every platform.
#include <fstream>
#include <iterator>

#include "common/number_text.h"
#include "desktop/instance_lock.h"

namespace zarvo {

namespace {

// The decimal digits after `name=` up to the next blank or the end.
std::optional<int64_t> field(std::string_view text, std::string_view name) {
  const size_t start = text.find(name);
  if (start == std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view rest = text.substr(start + name.size());
  return parse_integer_text(std::string(rest.substr(0, rest.find_first_of(" \r\n"))));
}

}  // namespace

std::string instance_record_text(const InstanceRecord& record) {
  return "port=" + std::to_string(record.port) + " pid=" + std::to_string(record.pid) + "\n";
}

std::optional<InstanceRecord> parse_instance_record(std::string_view text) {
  // Only a whole record: a holder that is writing it may leave half a line.
  if (!text.starts_with("port=") || !text.ends_with('\n')) {
    return std::nullopt;
  }
  const std::optional<int64_t> port = field(text, "port=");
  const std::optional<int64_t> pid = field(text, " pid=");
  if (!port || !pid || *port <= 0 || *port > 65535 || *pid <= 0 ||
      text != instance_record_text({static_cast<uint16_t>(*port), *pid})) {
    return std::nullopt;
  }
  return InstanceRecord{static_cast<uint16_t>(*port), *pid};
}

std::optional<InstanceRecord> read_instance_record(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) {
    return std::nullopt;
  }
  const std::string text(std::istreambuf_iterator<char>(in), {});
  return in.bad() ? std::nullopt : parse_instance_record(text);
}

}  // namespace zarvo

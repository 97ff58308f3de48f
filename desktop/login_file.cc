#include "desktop/login_file.h"

#include <fmt/format.h>

#include <fstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "common/home_dir.h"
#include "settings/atomic_file.h"

namespace zarvo {
namespace {

// Desktops read login items as the user; nothing in them is secret, so they
// get the mode an editor would give them.
constexpr unsigned kLoginFileMode = 0644;

}  // namespace

LoginFile::LoginFile(std::filesystem::path folder_in_home, std::string file_name, std::string text,
                     std::function<bool(std::string_view text)> names_program)
    : m_folder_in_home(std::move(folder_in_home)),
      m_file_name(std::move(file_name)),
      m_text(std::move(text)),
      m_names_program(std::move(names_program)) {}

bool LoginFile::is_enabled() const {
  const std::filesystem::path file = home_dir() / m_folder_in_home / m_file_name;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(file, error);
  if (status.type() == std::filesystem::file_type::not_found) {
    return false;
  }
  if (error) {
    throw std::runtime_error(fmt::format("cannot read {}: {}", file.string(), error.message()));
  }
  if (!std::filesystem::is_regular_file(status)) {
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    throw std::runtime_error(fmt::format("cannot open {}", file.string()));
  }
  // A login item is a few lines; more than this is not one of ours.
  constexpr size_t kLongestLoginFile = 64 * 1024;
  std::string text(kLongestLoginFile, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<size_t>(in.gcount()));
  return m_names_program(text);
}

void LoginFile::set_enabled(bool enabled) {
  const std::filesystem::path folder = home_dir() / m_folder_in_home;
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    throw std::runtime_error(
        fmt::format("cannot create folder {}: {}", folder.string(), error.message()));
  }
  const std::filesystem::path file = folder / m_file_name;
  if (enabled) {
    // A desktop that reads the folder at this moment sees the old file or the new one.
    replace_file_atomically(file, m_text, kLoginFileMode);
    return;
  }
  // remove() reports a missing file as false, not as an error.
  std::filesystem::remove(file, error);
  if (error) {
    throw std::runtime_error(fmt::format("cannot delete {}: {}", file.string(), error.message()));
  }
}

}  // namespace zarvo

// A login item that is one file in a folder of the user's home folder: the
// XDG autostart entry and the macOS launch agent.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/login_item.h"

namespace zarvo {

class LoginFile final : public LoginItem {
 public:
  // `folder_in_home` is relative to the home folder, which is looked up at
  // each call; `text` is the file's whole content; `names_program` tells
  // whether a file's text starts this program.
  LoginFile(std::filesystem::path folder_in_home, std::string file_name, std::string text,
            std::function<bool(std::string_view text)> names_program);

  // Creates the folder with missing parents, also when disabling; then
  // replaces the file whole (never leaving a part written) or deletes it.
  void set_enabled(bool enabled) override;
  // The file is there, a regular file, and names_program holds for its text.
  bool is_enabled() const override;

 private:
  std::filesystem::path m_folder_in_home;
  std::string m_file_name;
  std::string m_text;
  std::function<bool(std::string_view text)> m_names_program;
};

}  // namespace zarvo

// A login item that is one file in a folder of the user's home folder: the
// XDG autostart entry and the macOS launch agent.
#pragma once

#include <filesystem>
#include <string>

#include "desktop/login_item.h"

namespace zarvo {

class LoginFile final : public LoginItem {
 public:
  // `folder_in_home` is relative to the home folder, which is looked up at
  // each set_enabled(); `text` is the file's whole content.
  LoginFile(std::filesystem::path folder_in_home, std::string file_name, std::string text);

  // Creates the folder with missing parents, also when disabling; then
  // replaces the file whole (never leaving a part written) or deletes it.
  void set_enabled(bool enabled) override;

 private:
  std::filesystem::path m_folder_in_home;
  std::string m_file_name;
  std::string m_text;
};

}  // namespace zarvo

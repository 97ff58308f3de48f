// Desktops that follow the XDG autostart convention. The folder is always
// ".config/autostart" of the home folder; XDG_CONFIG_HOME is not consulted.
#include "desktop/exe_path.h"
#include "desktop/login_file.h"
#include "desktop/login_item_texts.h"

namespace zarvo {

std::unique_ptr<LoginItem> make_xdg_login_item(const std::filesystem::path& exe_path) {
  return std::make_unique<LoginFile>(std::filesystem::path(".config") / "autostart",
                                     "zarvo-desktop.desktop", desktop_entry_text(exe_path.string()),
                                     [exe = exe_path.string()](std::string_view text) {
                                       return desktop_entry_names_program(text, exe);
                                     });
}

std::unique_ptr<LoginItem> make_login_item() { return make_xdg_login_item(get_exe_path()); }

}  // namespace zarvo

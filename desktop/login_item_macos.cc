// macOS: a launch agent of the user. Plain file operations only, so the file
// is also built and tested on the other POSIX platforms.
#include "desktop/login_file.h"
#include "desktop/login_item_texts.h"

#if defined(__APPLE__)
#include "desktop/exe_path.h"
#endif

namespace zarvo {

std::unique_ptr<LoginItem> make_macos_login_item(const std::filesystem::path& exe_path) {
  return std::make_unique<LoginFile>(
      std::filesystem::path("Library") / "LaunchAgents", std::string(LAUNCH_AGENT_LABEL) + ".plist",
      launch_agent_plist(exe_path.string()), [exe = exe_path.string()](std::string_view text) {
        return launch_agent_names_program(text, exe);
      });
}

#if defined(__APPLE__)
std::unique_ptr<LoginItem> make_login_item() { return make_macos_login_item(get_exe_path()); }
#endif

}  // namespace zarvo

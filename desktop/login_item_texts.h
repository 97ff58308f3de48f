// The texts that register the program to start at login: the XDG desktop
// entry, the macOS launch agent property list and the Windows Run value.
// Pure functions, built and tested on every platform.
#pragma once

#include <string>
#include <string_view>

namespace zarvo {

// The launch agent's label; its property list file is this followed by ".plist".
inline constexpr std::string_view LAUNCH_AGENT_LABEL = "com.zarvo.desktop";

// The name of the value under the current user's Run key on Windows.
inline constexpr std::string_view RUN_VALUE_NAME = "ZarvoDesktop";

// `exe_path` is the executable's absolute path as UTF-8 text in all three.

// The value of the desktop entry's Exec key: the path quoted for the Exec
// command line, then escaped as a string value.
std::string desktop_entry_exec(std::string_view exe_path);

// The six lines of the desktop entry, each ended by "\n".
std::string desktop_entry_text(std::string_view exe_path);

// The seven lines of the property list; the last has no line end.
std::string launch_agent_plist(std::string_view exe_path);

// The data of the Run value: the path in double quotes.
std::string run_value_data(std::string_view exe_path);

// Whether a desktop entry's text starts this program: its Exec key (in the
// [Desktop Entry] group, blanks around "=" allowed) is desktop_entry_exec's:
// the path alone, quoted as that command line needs.
bool desktop_entry_names_program(std::string_view entry_text, std::string_view exe_path);

// Whether a property list's text names this program as its first program
// argument, written as launch_agent_plist writes it.
bool launch_agent_names_program(std::string_view plist_text, std::string_view exe_path);

}  // namespace zarvo

// Handing a folder, file or address to the Windows shell, which starts the
// program registered for it. Windows only.
#pragma once

#include <optional>
#include <string>

namespace zarvo {

// Asks the shell to carry out `verb` ("open"; nullptr for the target's
// default action) on `target`, UTF-8 text, and does not wait for the program
// it starts. Shows no error dialog. Returns a description of the failure,
// naming the target, when nothing could be started.
std::optional<std::string> shell_open(const std::string& target, const wchar_t* verb);

}  // namespace zarvo

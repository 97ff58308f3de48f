// Win32 error codes as text for failure descriptions.
#pragma once

#include <cstdint>
#include <string>

namespace zarvo {

// The system's description of a Win32 error code in UTF-8 (not the ANSI code
// page, which would put bytes of another encoding into readings and the log),
// without the closing period and line end; "error N" when the system has none.
std::string windows_error_text(uint32_t code);

}  // namespace zarvo

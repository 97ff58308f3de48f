// iconv's three functions, as the platform provides them: linked from the C
// library (iconv_functions_linked.cc), or on macOS, whose iconv is a library
// of its own that the build has no link stub for, loaded at run time
// (iconv_functions_macos.cc).
#pragma once

#include <iconv.h>

#include <cstddef>

namespace zarvo {

struct IconvFunctions {
  iconv_t (*open)(const char* to, const char* from);
  size_t (*convert)(iconv_t handle, char** in, size_t* in_left, char** out, size_t* out_left);
  int (*close)(iconv_t handle);
};

// Throws SettingsError when the system's iconv cannot be had.
const IconvFunctions& iconv_functions();

}  // namespace zarvo

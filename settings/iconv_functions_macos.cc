// macOS: /usr/lib/libiconv.2.dylib, loaded by the first conversion and never
// unloaded. Its functions have the <iconv.h> names and types.
#include <dlfcn.h>

#include <optional>
#include <string>

#include "settings/iconv_functions.h"
#include "settings/settings_types.h"

namespace zarvo {

namespace {

constexpr const char* kIconvLibrary = "/usr/lib/libiconv.2.dylib";

// Deduces the function type from the member passed in, so the cast matches that member's
// signature; false when the library lacks the name.
template <typename Function>
bool find(void* library, const char* name, Function*& function) {
  function = reinterpret_cast<Function*>(dlsym(library, name));
  return function != nullptr;
}

std::optional<IconvFunctions> load() {
  void* library = dlopen(kIconvLibrary, RTLD_LAZY | RTLD_LOCAL);
  IconvFunctions functions{};
  // One missing function discards the whole table, so a caller never receives null pointers.
  if (library == nullptr || !find(library, "iconv_open", functions.open) ||
      !find(library, "iconv", functions.convert) ||
      !find(library, "iconv_close", functions.close)) {
    return std::nullopt;
  }
  return functions;
}

}  // namespace

const IconvFunctions& iconv_functions() {
  // A failed load is remembered too: the static is initialized once, and later calls throw without
  // trying again.
  static const std::optional<IconvFunctions> loaded = load();
  if (!loaded) {
    throw SettingsError(std::string("cannot convert between encodings: ") + kIconvLibrary +
                        " does not load");
  }
  return *loaded;
}

}  // namespace zarvo

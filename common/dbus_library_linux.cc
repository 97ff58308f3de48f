#include "common/dbus_library.h"

#include <dlfcn.h>

#include <mutex>

namespace zarvo {

std::unique_ptr<DbusLibrary> load_dbus_library_from(const char* file_name, std::string* failure) {
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (failure != nullptr) {
      const char* why = dlerror();
      *failure = std::string("cannot load ") + file_name + ": " + (why != nullptr ? why : "");
    }
    return nullptr;
  }
  auto library = std::make_unique<DbusLibrary>();
  const char* missing = nullptr;
#define ZARVO_DBUS_FIND(name)                                                   \
  library->name = reinterpret_cast<decltype(library->name)>(dlsym(handle, #name)); \
  if (library->name == nullptr && missing == nullptr) {                          \
    missing = #name;                                                             \
  }
  ZARVO_DBUS_FUNCTIONS(ZARVO_DBUS_FIND)
#undef ZARVO_DBUS_FIND
  if (missing != nullptr) {
    if (failure != nullptr) {
      *failure = std::string(file_name) + " lacks " + missing;
    }
    dlclose(handle);
    return nullptr;
  }
  // Before any connection exists: the notifier and the status icon each use
  // theirs from a thread of their own.
  library->dbus_threads_init_default();
  return library;
}

const DbusLibrary* dbus_library(std::string* failure) {
  static std::once_flag loaded;
  static DbusLibrary* library = nullptr;  // never freed: libdbus stays loaded
  static std::string reason;
  std::call_once(loaded, [] { library = load_dbus_library_from(kDbusLibraryName, &reason).release(); });
  if (library == nullptr && failure != nullptr) {
    *failure = reason;
  }
  return library;
}

}  // namespace zarvo

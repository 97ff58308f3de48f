// libdbus, loaded at run time: only the desktop's notifications and the
// status icon talk to the session bus, so a start maps libdbus (and what it
// pulls in: libsystemd, libgcrypt, the compressors) only once one of them is
// first used. The build takes libdbus's header for its types and
// declarations and links nothing; every function is called through the table
// below, found with dlsym.
//
// Linux only (common/dbus_library_linux.cc).
#pragma once

#include <dbus/dbus.h>

#include <memory>
#include <string>

namespace zarvo {

// The functions the program calls, by their libdbus names.
#define ZARVO_DBUS_FUNCTIONS(X)                                                     \
  X(dbus_bus_set_unique_name)                                                       \
  X(dbus_connection_close)                                                          \
  X(dbus_connection_flush)                                                          \
  X(dbus_connection_open_private)                                                   \
  X(dbus_connection_pop_message)                                                    \
  X(dbus_connection_read_write)                                                     \
  X(dbus_connection_send)                                                           \
  X(dbus_connection_send_with_reply_and_block)                                      \
  X(dbus_connection_set_exit_on_disconnect)                                         \
  X(dbus_connection_unref)                                                          \
  X(dbus_error_free)                                                                \
  X(dbus_error_init)                                                                \
  X(dbus_error_is_set)                                                              \
  X(dbus_message_get_args)                                                          \
  X(dbus_message_get_error_name)                                                    \
  X(dbus_message_get_interface)                                                     \
  X(dbus_message_get_member)                                                        \
  X(dbus_message_get_no_reply)                                                      \
  X(dbus_message_get_path)                                                          \
  X(dbus_message_get_reply_serial)                                                  \
  X(dbus_message_get_sender)                                                        \
  X(dbus_message_get_type)                                                          \
  X(dbus_message_iter_append_basic)                                                 \
  X(dbus_message_iter_append_fixed_array)                                           \
  X(dbus_message_iter_close_container)                                              \
  X(dbus_message_iter_get_arg_type)                                                 \
  X(dbus_message_iter_get_basic)                                                    \
  X(dbus_message_iter_get_element_type)                                             \
  X(dbus_message_iter_init)                                                         \
  X(dbus_message_iter_init_append)                                                  \
  X(dbus_message_iter_next)                                                         \
  X(dbus_message_iter_open_container)                                               \
  X(dbus_message_iter_recurse)                                                      \
  X(dbus_message_new_error)                                                         \
  X(dbus_message_new_method_call)                                                   \
  X(dbus_message_new_method_return)                                                 \
  X(dbus_message_new_signal)                                                        \
  X(dbus_message_unref)                                                             \
  X(dbus_threads_init_default)

struct DbusLibrary {
#define ZARVO_DBUS_MEMBER(name) decltype(&::name) name = nullptr;
  ZARVO_DBUS_FUNCTIONS(ZARVO_DBUS_MEMBER)
#undef ZARVO_DBUS_MEMBER
};

// The library's file name, as the system's loader finds it.
inline constexpr const char* kDbusLibraryName = "libdbus-1.so.3";

// Loads libdbus on the first call, from any thread (later calls give the
// same answer) and sets it up for use from several threads. Null when it
// cannot be loaded, with the reason in `failure` (for one log line by the
// caller). Never unloaded.
const DbusLibrary* dbus_library(std::string* failure = nullptr);

// Loads the library `file_name` as dbus_library does (the loader's own
// test; the library stays loaded).
std::unique_ptr<DbusLibrary> load_dbus_library_from(const char* file_name, std::string* failure);

}  // namespace zarvo

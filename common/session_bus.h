// A private connection to the user's session D-Bus, through the libdbus that
// dbus_library.h loads, and the few things every caller on it needs: owned
// messages, the error record, appending texts, a call that waits a bounded
// time for its answer.
//
// The bus is the one DBUS_SESSION_BUS_ADDRESS names, and only that: no other
// bus is looked for and nothing is started. Each SessionBus is used by one
// thread at a time. Linux only.
#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/dbus_library.h"

namespace zarvo {

// Why the bus cannot be used now, for the caller's log line.
class BusUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BusError {
 public:
  explicit BusError(const DbusLibrary& dbus) : m_dbus(dbus) { m_dbus.dbus_error_init(&m_error); }
  ~BusError() { m_dbus.dbus_error_free(&m_error); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;

  DBusError* get() { return &m_error; }
  bool is_set() const { return m_dbus.dbus_error_is_set(&m_error) != 0; }
  std::string text() const;

 private:
  const DbusLibrary& m_dbus;
  DBusError m_error;
};

struct BusMessageUnref {
  const DbusLibrary* dbus;
  void operator()(DBusMessage* message) const { dbus->dbus_message_unref(message); }
};
using BusMessage = std::unique_ptr<DBusMessage, BusMessageUnref>;

class SessionBus {
 public:
  // Loads libdbus, connects and says Hello, each answer waited for
  // `reply_timeout` at most. Throws BusUnavailable with the reason.
  explicit SessionBus(std::chrono::milliseconds reply_timeout);
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  const DbusLibrary& dbus() const { return *m_dbus; }
  DBusConnection* connection() const { return m_connection; }
  // The name the bus gave this connection (":1.42").
  const std::string& unique_name() const { return m_unique_name; }

  // Takes ownership of `message`; throws BusUnavailable("out of memory") for null.
  BusMessage own(DBusMessage* message) const;
  BusMessage new_call(const char* destination, const char* path, const char* interface,
                      const char* method) const;
  // Sends `call` and waits for its answer; throws BusUnavailable with the
  // error's text, `what` before it, when the answer is an error or late.
  BusMessage call_and_wait(const BusMessage& call, std::string_view what) const;
  // Sends without waiting for an answer; returns the message's serial, which
  // its answer names.
  dbus_uint32_t send(const BusMessage& message) const;

  // Appending to a message; each throws BusUnavailable("out of memory").
  // Texts are made valid UTF-8 first: libdbus stops the program on anything
  // else.
  void append_text(DBusMessageIter& args, std::string_view text) const;
  void append_basic(DBusMessageIter& args, int type, const void* value) const;
  void open(DBusMessageIter& args, int type, const char* signature, DBusMessageIter& inner) const;
  void close(DBusMessageIter& args, DBusMessageIter& inner) const;

 private:
  const DbusLibrary* m_dbus = nullptr;
  const int m_timeout_ms;
  DBusConnection* m_connection = nullptr;
  std::string m_unique_name;
};

}  // namespace zarvo

/*
 * Opens a private connection to the session bus and turns libdbus failures into BusUnavailable
 * exceptions. The constructor loads the library, connects and says Hello through new_call and
 * call_and_wait, the path that later calls can take too. Messages pass through own, which rejects
 * null and ties the unref to the pointer's lifetime. To fill a container, callers put open and
 * close around the appends made on the inner iterator.
 */
#include "common/session_bus.h"

#include <cstdlib>

#include "common/utf8.h"

namespace zarvo {

namespace {

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";

}  // namespace

std::string BusError::text() const {
  // A std::string must not be built from a null pointer, so a fixed text stands in when no message
  // is there.
  return is_set() && m_error.message != nullptr ? m_error.message : "unknown failure";
}

SessionBus::SessionBus(std::chrono::milliseconds reply_timeout)
    : m_timeout_ms(static_cast<int>(reply_timeout.count())) {
  std::string failure;
  m_dbus = dbus_library(&failure);
  if (m_dbus == nullptr) {
    throw BusUnavailable(failure);
  }
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    throw BusUnavailable("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
  }
  BusError error(*m_dbus);
  m_connection = m_dbus->dbus_connection_open_private(address, error.get());
  if (m_connection == nullptr) {
    throw BusUnavailable("cannot connect to the session bus: " + error.text());
  }
  // With this flag set, libdbus would end the whole process when the bus goes away.
  m_dbus->dbus_connection_set_exit_on_disconnect(m_connection, FALSE);
  try {
    // The bus's Hello by hand: dbus_bus_register would wait up to 25 s.
    const BusMessage hello = new_call(kBusName, kBusPath, kBusName, "Hello");
    const BusMessage welcome = call_and_wait(hello, "the session bus does not answer");
    const char* unique_name = nullptr;
    BusError read_error(*m_dbus);
    // The text that unique_name points to belongs to `welcome`, so it is copied into m_unique_name
    // while that message lives. libdbus has to be told the name as well, because the registration
    // was done by hand.
    if (!m_dbus->dbus_message_get_args(welcome.get(), read_error.get(), DBUS_TYPE_STRING,
                                       &unique_name, DBUS_TYPE_INVALID) ||
        !m_dbus->dbus_bus_set_unique_name(m_connection, unique_name)) {
      throw BusUnavailable("the session bus answered Hello with " + read_error.text());
    }
    m_unique_name = unique_name;
  } catch (...) {
    // The destructor does not run when the constructor throws, so the connection is released here.
    // A private connection must be closed before its last reference is dropped.
    m_dbus->dbus_connection_close(m_connection);
    m_dbus->dbus_connection_unref(m_connection);
    throw;
  }
}

SessionBus::~SessionBus() {
  m_dbus->dbus_connection_close(m_connection);
  m_dbus->dbus_connection_unref(m_connection);
}

BusMessage SessionBus::own(DBusMessage* message) const {
  if (message == nullptr) {
    throw BusUnavailable("out of memory");
  }
  return BusMessage(message, BusMessageUnref{m_dbus});
}

BusMessage SessionBus::new_call(const char* destination, const char* path, const char* interface,
                                const char* method) const {
  return own(m_dbus->dbus_message_new_method_call(destination, path, interface, method));
}

BusMessage SessionBus::call_and_wait(const BusMessage& call, std::string_view what) const {
  BusError error(*m_dbus);
  DBusMessage* reply = m_dbus->dbus_connection_send_with_reply_and_block(
      m_connection, call.get(), m_timeout_ms, error.get());
  // An error reply also arrives as null with `error` filled in, so this one check covers refusals
  // and timeouts alike.
  if (reply == nullptr) {
    throw BusUnavailable(std::string(what) + ": " + error.text());
  }
  return own(reply);
}

dbus_uint32_t SessionBus::send(const BusMessage& message) const {
  dbus_uint32_t serial = 0;
  // This queues the message, so success does not show that the bus has received it.
  if (!m_dbus->dbus_connection_send(m_connection, message.get(), &serial)) {
    throw BusUnavailable("out of memory");
  }
  return serial;
}

void SessionBus::append_text(DBusMessageIter& args, std::string_view text) const {
  // libdbus also ends a text at its first NUL.
  const std::string valid = decode_utf8_lossy(text);
  // For a string libdbus takes the address of a char pointer, not the pointer itself, hence the
  // extra variable.
  const char* chars = valid.c_str();
  append_basic(args, DBUS_TYPE_STRING, &chars);
}

void SessionBus::append_basic(DBusMessageIter& args, int type, const void* value) const {
  if (!m_dbus->dbus_message_iter_append_basic(&args, type, value)) {
    throw BusUnavailable("out of memory");
  }
}

// Until close has been called for `inner`, nothing more may be appended to `args`.
void SessionBus::open(DBusMessageIter& args, int type, const char* signature,
                      DBusMessageIter& inner) const {
  if (!m_dbus->dbus_message_iter_open_container(&args, type, signature, &inner)) {
    throw BusUnavailable("out of memory");
  }
}

void SessionBus::close(DBusMessageIter& args, DBusMessageIter& inner) const {
  if (!m_dbus->dbus_message_iter_close_container(&args, &inner)) {
    throw BusUnavailable("out of memory");
  }
}

}  // namespace zarvo

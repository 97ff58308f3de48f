// Linux: the freedesktop notification service (org.freedesktop.Notifications)
// on the user's session bus, through libdbus, from the notifier's thread.
//
// The bus is the one DBUS_SESSION_BUS_ADDRESS names, and only that: no other
// bus is looked for and nothing is started. The connection is made at the
// first notification; when there is no bus or no service, one INFO line says
// so, and the notifications of the next kRetryInterval are dropped before
// the notifier tries again. Every call waits kReplyTimeout at most.
#include <dbus/dbus.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "common/log.h"
#include "common/utf8.h"
#include "notify/alert_notification.h"
#include "notify/desktop_notifier.h"
#include "notify/queued_notifier.h"

namespace zarvo {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kReplyTimeoutMs = 2000;
constexpr std::chrono::minutes kRetryInterval{3};

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "ZARVO Desktop";
constexpr const char* kAppIcon = "zarvo-desktop";

// Why notifications cannot be shown now, for the log line.
class Unavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ErrorHolder {
 public:
  ErrorHolder() { dbus_error_init(&m_error); }
  ~ErrorHolder() { dbus_error_free(&m_error); }
  ErrorHolder(const ErrorHolder&) = delete;
  ErrorHolder& operator=(const ErrorHolder&) = delete;

  DBusError* get() { return &m_error; }
  std::string text() const {
    return dbus_error_is_set(&m_error) && m_error.message != nullptr ? m_error.message
                                                                     : "unknown failure";
  }

 private:
  DBusError m_error;
};

struct MessageUnref {
  void operator()(DBusMessage* message) const { dbus_message_unref(message); }
};
using Message = std::unique_ptr<DBusMessage, MessageUnref>;

Message new_call(const char* destination, const char* path, const char* method) {
  Message call(dbus_message_new_method_call(destination, path, destination, method));
  if (call == nullptr) {
    throw Unavailable("out of memory");
  }
  return call;
}

// libdbus takes UTF-8 only (it stops the program on anything else) and ends
// a text at its first NUL.
std::string bus_text(std::string_view text) { return decode_utf8_lossy(text); }

void append_text(DBusMessageIter& args, const std::string& text) {
  const char* chars = text.c_str();
  if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &chars)) {
    throw Unavailable("out of memory");
  }
}

void append_empty_array(DBusMessageIter& args, const char* item_signature) {
  DBusMessageIter array;
  if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, item_signature, &array) ||
      !dbus_message_iter_close_container(&args, &array)) {
    throw Unavailable("out of memory");
  }
}

class DbusSender : public NotificationSender {
 public:
  DbusSender() { dbus_threads_init_default(); }
  ~DbusSender() override { disconnect(); }
  DbusSender(const DbusSender&) = delete;
  DbusSender& operator=(const DbusSender&) = delete;

  void send(const Notification& notification) override {
    if (m_connection == nullptr && m_failed_at &&
        SteadyClock::now() - *m_failed_at < kRetryInterval) {
      return;
    }
    try {
      if (m_connection == nullptr) {
        connect();
      }
      call_notify(notification);
      m_failed_at.reset();
      m_outage_logged = false;
    } catch (const Unavailable& reason) {
      disconnect();
      m_failed_at = SteadyClock::now();
      if (!m_outage_logged) {
        logger().info("Desktop notifications unavailable: {}", reason.what());
        m_outage_logged = true;
      }
    }
  }

 private:
  // Sends `call` and waits for its answer; throws Unavailable with the
  // error's text, `what` before it, when the answer is an error or late.
  Message call_and_wait(const Message& call, std::string_view what) {
    ErrorHolder error;
    Message reply(dbus_connection_send_with_reply_and_block(m_connection, call.get(),
                                                            kReplyTimeoutMs, error.get()));
    if (reply == nullptr) {
      throw Unavailable(std::string(what) + ": " + error.text());
    }
    return reply;
  }

  void connect() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address == nullptr || *address == '\0') {
      throw Unavailable("no session bus (DBUS_SESSION_BUS_ADDRESS is not set)");
    }
    ErrorHolder error;
    m_connection = dbus_connection_open_private(address, error.get());
    if (m_connection == nullptr) {
      throw Unavailable("cannot connect to the session bus: " + error.text());
    }
    dbus_connection_set_exit_on_disconnect(m_connection, FALSE);

    // The bus's Hello by hand: dbus_bus_register would wait up to 25 s.
    const Message hello = new_call(kBusName, kBusPath, "Hello");
    const Message welcome = call_and_wait(hello, "the session bus does not answer");
    const char* unique_name = nullptr;
    ErrorHolder read_error;
    if (!dbus_message_get_args(welcome.get(), read_error.get(), DBUS_TYPE_STRING, &unique_name,
                               DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(m_connection, unique_name)) {
      throw Unavailable("the session bus answered Hello with " + read_error.text());
    }

    const Message ask = new_call(kServiceName, kServicePath, "GetCapabilities");
    const Message capabilities = call_and_wait(ask, "no notification service");
    m_body_markup = false;
    DBusMessageIter args;
    DBusMessageIter items;
    if (dbus_message_iter_init(capabilities.get(), &args) &&
        dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY &&
        dbus_message_iter_get_element_type(&args) == DBUS_TYPE_STRING) {
      dbus_message_iter_recurse(&args, &items);
      while (dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING) {
        const char* capability = nullptr;
        dbus_message_iter_get_basic(&items, &capability);
        if (std::string_view(capability) == "body-markup") {
          m_body_markup = true;
        }
        dbus_message_iter_next(&items);
      }
    }
  }

  void disconnect() {
    if (m_connection != nullptr) {
      dbus_connection_close(m_connection);
      dbus_connection_unref(m_connection);
      m_connection = nullptr;
    }
  }

  // The bus and the service may send this connection signals (such as
  // NotificationClosed) that nobody reads: they are dropped before each call,
  // so that they do not pile up.
  void drop_incoming() {
    dbus_connection_read_write(m_connection, 0);
    while (DBusMessage* incoming = dbus_connection_pop_message(m_connection)) {
      dbus_message_unref(incoming);
    }
  }

  void call_notify(const Notification& notification) {
    drop_incoming();
    const Message call = new_call(kServiceName, kServicePath, "Notify");
    DBusMessageIter args;
    dbus_message_iter_init_append(call.get(), &args);
    const std::string body = bus_text(notification.body);
    append_text(args, kAppName);
    const dbus_uint32_t replaces_id = 0;
    const dbus_int32_t expire_timeout = -1;  // the server's own
    if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces_id)) {
      throw Unavailable("out of memory");
    }
    append_text(args, kAppIcon);
    append_text(args, bus_text(notification.title));
    append_text(args, m_body_markup ? escape_body_markup(body) : body);
    append_empty_array(args, DBUS_TYPE_STRING_AS_STRING);  // actions
    append_empty_array(args, "{sv}");                      // hints
    if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire_timeout)) {
      throw Unavailable("out of memory");
    }
    call_and_wait(call, "the notification service failed");
    logger().debug("Desktop notification shown: {}", notification.body);
  }

  DBusConnection* m_connection = nullptr;
  bool m_body_markup = false;  // the server reads markup in bodies
  std::optional<SteadyClock::time_point> m_failed_at;
  bool m_outage_logged = false;
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
  return std::make_unique<QueuedNotifier>([] { return std::make_unique<DbusSender>(); });
}

}  // namespace zarvo

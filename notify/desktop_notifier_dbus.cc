// Linux: the freedesktop notification service (org.freedesktop.Notifications)
// on the user's session bus (common/session_bus.h, libdbus loaded at the
// first notification), from the notifier's thread.
//
// The connection is made at the first notification; when there is no bus or
// no service, one INFO line says so, and the notifications of the next
// kRetryInterval are dropped before the notifier tries again. Every call
// waits kReplyTimeout at most.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "common/log.h"
#include "common/session_bus.h"
#include "common/utf8.h"
#include "notify/alert_notification.h"
#include "notify/desktop_notifier.h"
#include "notify/queued_notifier.h"

namespace zarvo {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReplyTimeout{2000};
constexpr std::chrono::minutes kRetryInterval{3};

constexpr const char* kServiceName = "org.freedesktop.Notifications";
constexpr const char* kServicePath = "/org/freedesktop/Notifications";
constexpr const char* kAppName = "ZARVO Desktop";
constexpr const char* kAppIcon = "zarvo-desktop";

class DbusSender : public NotificationSender {
 public:
  void send(const Notification& notification) override {
    if (m_bus == nullptr && m_failed_at && SteadyClock::now() - *m_failed_at < kRetryInterval) {
      return;
    }
    try {
      if (m_bus == nullptr) {
        connect();
      }
      call_notify(notification);
      m_failed_at.reset();
      m_failure.reset();
      m_outage_logged = false;
    } catch (const BusUnavailable& reason) {
      m_bus.reset();
      m_failed_at = SteadyClock::now();
      m_failure = reason.what();
      if (!m_outage_logged) {
        logger().info("Desktop notifications unavailable: {}", reason.what());
        m_outage_logged = true;
      }
    }
  }

  // Also while the notifications of kRetryInterval are dropped after an outage.
  SendOutcome failure() const override {
    return m_failure ? SendOutcome("no notification service on this desktop: " + *m_failure)
                     : std::nullopt;
  }

 private:
  void connect() {
    auto bus = std::make_unique<SessionBus>(kReplyTimeout);
    const BusMessage ask = bus->new_call(kServiceName, kServicePath, kServiceName, "GetCapabilities");
    const BusMessage capabilities = bus->call_and_wait(ask, "no notification service");
    const DbusLibrary& dbus = bus->dbus();
    m_body_markup = false;
    DBusMessageIter args;
    DBusMessageIter items;
    if (dbus.dbus_message_iter_init(capabilities.get(), &args) &&
        dbus.dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY &&
        dbus.dbus_message_iter_get_element_type(&args) == DBUS_TYPE_STRING) {
      dbus.dbus_message_iter_recurse(&args, &items);
      while (dbus.dbus_message_iter_get_arg_type(&items) == DBUS_TYPE_STRING) {
        const char* capability = nullptr;
        dbus.dbus_message_iter_get_basic(&items, &capability);
        if (std::string_view(capability) == "body-markup") {
          m_body_markup = true;
        }
        dbus.dbus_message_iter_next(&items);
      }
    }
    m_bus = std::move(bus);
  }

  // The bus and the service may send this connection signals (such as
  // NotificationClosed) that nobody reads: they are dropped before each call,
  // so that they do not pile up.
  void drop_incoming() {
    const DbusLibrary& dbus = m_bus->dbus();
    dbus.dbus_connection_read_write(m_bus->connection(), 0);
    while (DBusMessage* incoming = dbus.dbus_connection_pop_message(m_bus->connection())) {
      dbus.dbus_message_unref(incoming);
    }
  }

  void call_notify(const Notification& notification) {
    drop_incoming();
    const SessionBus& bus = *m_bus;
    const BusMessage call = bus.new_call(kServiceName, kServicePath, kServiceName, "Notify");
    DBusMessageIter args;
    bus.dbus().dbus_message_iter_init_append(call.get(), &args);
    const dbus_uint32_t replaces_id = 0;
    const dbus_int32_t expire_timeout = -1;  // the server's own
    bus.append_text(args, kAppName);
    bus.append_basic(args, DBUS_TYPE_UINT32, &replaces_id);
    bus.append_text(args, kAppIcon);
    bus.append_text(args, notification.title);
    const std::string body = decode_utf8_lossy(notification.body);
    bus.append_text(args, m_body_markup ? escape_body_markup(body) : body);
    DBusMessageIter empty;
    bus.open(args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, empty);  // actions
    bus.close(args, empty);
    bus.open(args, DBUS_TYPE_ARRAY, "{sv}", empty);  // hints
    bus.close(args, empty);
    bus.append_basic(args, DBUS_TYPE_INT32, &expire_timeout);
    bus.call_and_wait(call, "the notification service failed");
    logger().debug("Desktop notification shown: {}", notification.body);
  }

  std::unique_ptr<SessionBus> m_bus;
  bool m_body_markup = false;  // the server reads markup in bodies
  std::optional<SteadyClock::time_point> m_failed_at;
  bool m_outage_logged = false;
  std::optional<std::string> m_failure;  // why the last try showed nothing
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
  return std::make_unique<QueuedNotifier>([] { return std::make_unique<DbusSender>(); });
}

}  // namespace zarvo

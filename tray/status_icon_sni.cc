// Linux: a StatusNotifierItem on the session D-Bus (common/session_bus.h),
// registered with the desktop's org.kde.StatusNotifierWatcher, and its menu
// over com.canonical.dbusmenu, both served by the icon's own thread.
//
// The thread owns its connection: it answers the tray's calls, sends the
// registration without waiting for it (a watcher may call back before it
// answers), and every second asks for the facts and signals what changed.
// Without a session bus or a watcher, one INFO line; a watcher that comes
// later (NameOwnerChanged) gets the icon then.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "common/log.h"
#include "common/mutex.h"
#include "common/session_bus.h"
#include "tray/status_icon.h"

namespace zarvo {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kReplyTimeout{2000};
constexpr int kLoopWaitMs = 200;  // also how soon the destructor is seen
constexpr std::chrono::seconds kRefreshInterval{1};

constexpr const char* kBusName = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kIntrospectable = "org.freedesktop.DBus.Introspectable";

// Describes the item to callers of Introspect. The answers themselves come from item_properties
// and answer_item, and nothing ties them to this text, so change them together.
constexpr const char* kItemIntrospection = R"xml(<node>
 <interface name="org.kde.StatusNotifierItem">
  <property name="Category" type="s" access="read"/>
  <property name="Id" type="s" access="read"/>
  <property name="Title" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="WindowId" type="i" access="read"/>
  <property name="IconName" type="s" access="read"/>
  <property name="IconPixmap" type="a(iiay)" access="read"/>
  <property name="AttentionIconName" type="s" access="read"/>
  <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
  <property name="ItemIsMenu" type="b" access="read"/>
  <property name="Menu" type="o" access="read"/>
  <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
  <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
  <signal name="NewIcon"/><signal name="NewAttentionIcon"/><signal name="NewToolTip"/>
  <signal name="NewStatus"><arg name="status" type="s"/></signal>
 </interface>
</node>)xml";

constexpr const char* kMenuIntrospection = R"xml(<node>
 <interface name="com.canonical.dbusmenu">
  <property name="Version" type="u" access="read"/>
  <property name="TextDirection" type="s" access="read"/>
  <property name="Status" type="s" access="read"/>
  <property name="IconThemePath" type="as" access="read"/>
  <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/><arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
  <method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/></method>
  <method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  <method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/></method>
  <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
  <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
  <method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/></method>
  <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
 </interface>
</node>)xml";

// The menu's entries, by id (0 is the root that holds them).
enum MenuId : dbus_int32_t { kRoot = 0, kOpen = 1, kPause = 2, kSeparator = 3, kQuit = 4 };
// The order here is the order in the menu. requested_ids accepts kRoot to kQuit, so an entry with
// an id above kQuit would also need that range widened.
constexpr dbus_int32_t kMenuItems[] = {kOpen, kPause, kSeparator, kQuit};

const char* icon_name(IconState state) {
  switch (state) {
    case IconState::attention:
      return "dialog-warning";
    case IconState::error:
      return "dialog-error";
    case IconState::paused:
      return "media-playback-pause";
    case IconState::normal:
      break;
  }
  return "zarvo-desktop";
}

// A filled disc in the state's colour, for trays that draw the pixmap
// rather than the theme's icon: ARGB, 32 bits a pixel, in network byte order.
constexpr int kPixmapSize = 22;
// Gives 22 * 22 * 4 = 1936 bytes, row by row from the top.
std::vector<unsigned char> icon_pixels(IconState state) {
  struct Rgb {
    unsigned char r, g, b;
  };
  const Rgb colour = state == IconState::attention ? Rgb{0xf0, 0xa0, 0x20}
                     : state == IconState::error   ? Rgb{0xe0, 0x40, 0x40}
                     : state == IconState::paused  ? Rgb{0x90, 0x90, 0x90}
                                                   : Rgb{0x2e, 0xb8, 0x5c};
  std::vector<unsigned char> pixels;
  pixels.reserve(kPixmapSize * kPixmapSize * 4);
  const double centre = (kPixmapSize - 1) / 2.0;
  for (int y = 0; y < kPixmapSize; ++y) {
    for (int x = 0; x < kPixmapSize; ++x) {
      const double distance = std::hypot(x - centre, y - centre);
      // The centre is at 10.5 and the radius is 10, which leaves a clear edge: pixel (10, 0) is
      // 10.51 away and outside, (10, 1) is 9.51 away and inside.
      const bool inside = distance <= kPixmapSize / 2.0 - 1;
      // Written byte by byte, alpha first, so the order is right on any processor. Pixels outside
      // the disc keep the colour with alpha 0.
      pixels.insert(pixels.end(), {static_cast<unsigned char>(inside ? 0xff : 0), colour.r,
                                   colour.g, colour.b});
    }
  }
  return pixels;
}

// Runs everything that touches D-Bus on one thread: run connects, takes a name, registers with the
// watcher and then stays in serve, which answers calls and refreshes the view. The facts and the
// actions are called on that thread too, so a slow one delays the answers to the tray. Other
// threads meet it only through m_stopping and, under m_lock, the two flags that wait_until_settled
// reads.
class SniIcon : public StatusIcon {
 public:
  SniIcon(std::function<TrayFacts()> facts, TrayActions actions)
      : m_facts(std::move(facts)), m_actions(std::move(actions)) {
    m_thread = std::thread([this] { run(); });
  }

  ~SniIcon() override {
    // serve looks at the flag between waits, so the join usually takes a fraction of a second,
    // longer if a bus call or an action is in progress. The actions run on the joined thread, so
    // none of them may destroy the icon itself.
    m_stopping = true;
    m_thread.join();
  }

  bool wait_until_settled(std::chrono::milliseconds timeout) override EXCLUDES(m_lock) {
    const auto deadline = SteadyClock::now() + timeout;
    MutexLock lock(m_lock);
    // Loops because a wait may wake without cause, or for a change that settled nothing. At the
    // deadline the answer is m_shown as it stands, false if no registration has succeeded.
    while (!m_settled) {
      if (!m_changed.wait_until(m_lock, deadline)) {
        break;
      }
    }
    return m_shown;
  }

 private:
  // --- Shown or not, for wait_until_settled and the action.

  void set_shown(bool shown) EXCLUDES(m_lock) {
    bool changed = false;
    {
      // The lock is let go before the action is called, so an action that asks wait_until_settled
      // does not block on it.
      MutexLock lock(m_lock);
      changed = m_shown != shown;
      m_shown = shown;
      m_settled = true;
    }
    // Signalled even when m_shown stays the same: a first answer of "no tray" changes only
    // m_settled, and waiters must wake for that.
    m_changed.signal_all();
    // The icon's own end is no loss of the tray.
    if (changed && !m_stopping && m_actions.shown_changed) {
      m_actions.shown_changed(shown);
    }
  }

  void say_absent(const std::string& reason) {
    // One line for each absence, however many attempts fail; registration_answered clears the flag
    // once the icon is shown.
    if (!m_absence_logged) {
      logger().info("No status icon: {}", reason);
      m_absence_logged = true;
    }
  }

  // --- The thread.

  void run() {
    try {
      // Connecting here rather than in the constructor keeps the caller from waiting for the bus,
      // and a missing bus becomes a log line instead of an exception in start_status_icon.
      m_bus = std::make_unique<SessionBus>(kReplyTimeout);
      // The process id keeps two running programs apart: process 4242 asks for
      // org.kde.StatusNotifierItem-4242-1.
      m_item_name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
      request_name();
      // Before the registration, so that a watcher starting between the two steps is not missed.
      watch_watcher();
      // The view must be filled before the registration goes out, as the tray may ask for the
      // properties as soon as it hears of the item.
      m_view = tray_view(m_facts());
      send_registration();
      serve();
    } catch (const BusUnavailable& reason) {
      say_absent(reason.what());
    } catch (const std::exception& failure) {
      // An exception that left the thread's function would end the whole program, so anything
      // thrown stops at these handlers and costs only the icon.
      logger().error("Status icon stopped: {}", failure.what());
    }
    // Reached on every way out, so a caller in wait_until_settled is released even when the icon
    // never got as far as registering.
    set_shown(false);
    m_bus.reset();
  }

  void request_name() {
    const BusMessage call = m_bus->new_call(kBusName, kBusPath, kBusName, "RequestName");
    DBusMessageIter args;
    m_bus->dbus().dbus_message_iter_init_append(call.get(), &args);
    // If another connection has the name, the bus is not to put this one in line for it.
    const dbus_uint32_t do_not_queue = DBUS_NAME_FLAG_DO_NOT_QUEUE;
    m_bus->append_text(args, m_item_name);
    m_bus->append_basic(args, DBUS_TYPE_UINT32, &do_not_queue);
    m_bus->call_and_wait(call, "cannot take the name " + m_item_name);
  }

  void watch_watcher() {
    const BusMessage call = m_bus->new_call(kBusName, kBusPath, kBusName, "AddMatch");
    DBusMessageIter args;
    m_bus->dbus().dbus_message_iter_init_append(call.get(), &args);
    // The match on arg0 limits the signals to the watcher's name; without it, every program
    // joining or leaving the bus would wake this thread.
    m_bus->append_text(args, std::string("type='signal',sender='") + kBusName +
                                 "',interface='" + kBusName +
                                 "',member='NameOwnerChanged',arg0='" + kWatcherName + "'");
    m_bus->call_and_wait(call, "the session bus refuses to watch the tray");
  }

  void send_registration() {
    const BusMessage call =
        m_bus->new_call(kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem");
    DBusMessageIter args;
    m_bus->dbus().dbus_message_iter_init_append(call.get(), &args);
    m_bus->append_text(args, m_item_name);
    // The serial lets handle recognise the answer when it arrives in serve. A second registration
    // replaces it, so a late answer to the first is then ignored.
    m_registration_serial = m_bus->send(call);
  }

  void serve() {
    const DbusLibrary& dbus = m_bus->dbus();
    SteadyClock::time_point next_refresh = SteadyClock::now() + kRefreshInterval;
    while (!m_stopping) {
      // Waits for traffic for at most kLoopWaitMs and returns false once the connection is closed.
      // It only moves bytes; the messages are taken out and handled below.
      if (!dbus.dbus_connection_read_write(m_bus->connection(), kLoopWaitMs)) {
        throw BusUnavailable("the session bus went away");
      }
      // Empties the queue, since one read can bring several messages and those left would sit
      // through another wait. own takes over the reference that pop_message hands out.
      while (DBusMessage* raw = dbus.dbus_connection_pop_message(m_bus->connection())) {
        const BusMessage message = m_bus->own(raw);
        handle(message.get());
      }
      // m_refresh_now is set by a click on the pause entry, so the menu need not wait out the
      // second. The next time is counted from the end of the refresh, so slow facts do not lead to
      // a run of refreshes.
      if (m_refresh_now || SteadyClock::now() >= next_refresh) {
        m_refresh_now = false;
        refresh();
        next_refresh = SteadyClock::now() + kRefreshInterval;
      }
    }
  }

  void refresh() {
    const TrayView view = tray_view(m_facts());
    if (view == m_view) {
      return;
    }
    const TrayView before = std::move(m_view);
    // Stored before any signal is sent: status() below reads m_view, and so do the property
    // answers the tray asks for after a signal.
    m_view = view;
    if (view.state != before.state) {
      // Both icon properties are drawn from the state, so one change of state outdates both.
      emit(kItemPath, kItemInterface, "NewIcon");
      emit(kItemPath, kItemInterface, "NewAttentionIcon");
    }
    if (view.needs_attention != before.needs_attention) {
      emit(kItemPath, kItemInterface, "NewStatus", status());
    }
    if (view.title != before.title || view.details != before.details) {
      emit(kItemPath, kItemInterface, "NewToolTip");
    }
    if (view.paused != before.paused) {
      // The pause entry's label is the only part of the menu that varies, so only this flag raises
      // the revision. A tray compares revisions to know that its copy is old.
      ++m_menu_revision;
      const BusMessage signal = m_bus->own(
          m_bus->dbus().dbus_message_new_signal(kMenuPath, kMenuInterface, "LayoutUpdated"));
      DBusMessageIter args;
      m_bus->dbus().dbus_message_iter_init_append(signal.get(), &args);
      // Naming the root as the parent tells the tray to fetch the whole menu again.
      const dbus_int32_t parent = kRoot;
      m_bus->append_basic(args, DBUS_TYPE_UINT32, &m_menu_revision);
      m_bus->append_basic(args, DBUS_TYPE_INT32, &parent);
      m_bus->send(signal);
    }
  }

  void emit(const char* path, const char* interface, const char* name, const char* text = nullptr) {
    const BusMessage signal =
        m_bus->own(m_bus->dbus().dbus_message_new_signal(path, interface, name));
    // Signals without an argument, such as NewIcon, leave text null; NewStatus carries the new
    // status.
    if (text != nullptr) {
      DBusMessageIter args;
      m_bus->dbus().dbus_message_iter_init_append(signal.get(), &args);
      m_bus->append_text(args, text);
    }
    m_bus->send(signal);
  }

  const char* status() const { return m_view.needs_attention ? "NeedsAttention" : "Active"; }

  // --- What comes in.

  static bool is(const char* actual, const char* expected) {
    // libdbus gives null for a header field that a message lacks, such as the optional interface,
    // and a string_view must not be made from null.
    return actual != nullptr && std::string_view(actual) == expected;
  }

  // Sorts what arrives by message type. Of the replies, only the registration's is awaited here;
  // the other calls that need an answer wait for it in call_and_wait.
  void handle(DBusMessage* message) {
    const DbusLibrary& dbus = m_bus->dbus();
    const int type = dbus.dbus_message_get_type(message);
    if (type == DBUS_MESSAGE_TYPE_METHOD_RETURN || type == DBUS_MESSAGE_TYPE_ERROR) {
      // Zero means that no registration is waiting; D-Bus never uses it as a serial.
      if (m_registration_serial != 0 &&
          dbus.dbus_message_get_reply_serial(message) == m_registration_serial) {
        m_registration_serial = 0;
        registration_answered(type == DBUS_MESSAGE_TYPE_ERROR ? dbus.dbus_message_get_error_name(message)
                                                              : nullptr);
      }
      return;
    }
    if (type == DBUS_MESSAGE_TYPE_SIGNAL) {
      // Other signals are passed over, such as the NameAcquired that the bus sends to a connection
      // that gets a name.
      if (is(dbus.dbus_message_get_member(message), "NameOwnerChanged") &&
          is(dbus.dbus_message_get_interface(message), kBusName)) {
        watcher_owner_changed(message);
      }
      return;
    }
    if (type != DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return;
    }
    try {
      // A refused call gets an error reply and the loop goes on. Other exceptions, such as a lost
      // bus, pass through to run and end the icon.
      answer_call(message);
    } catch (const CallRefused& refused) {
      reply_error(message, refused.name, refused.what());
    }
  }

  void registration_answered(const char* error_name) {
    if (error_name == nullptr) {
      logger().info("Status icon shown in the tray");
      // Lets a later loss of the tray be logged again.
      m_absence_logged = false;
      set_shown(true);
      return;
    }
    // Both errors mean that nobody owns the watcher's name. Whatever the error, serve keeps
    // running, so a watcher that appears later still gets the icon.
    say_absent(is(error_name, DBUS_ERROR_SERVICE_UNKNOWN) || is(error_name, DBUS_ERROR_NAME_HAS_NO_OWNER)
                   ? "the desktop has no tray (no StatusNotifierWatcher on the session bus)"
                   : std::string("the tray refused it: ") + error_name);
    set_shown(false);
  }

  void watcher_owner_changed(DBusMessage* message) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    BusError error(m_bus->dbus());
    // The three texts point into the message and are valid only while it lives. A signal with
    // other arguments, or about another name, is ignored.
    if (!m_bus->dbus().dbus_message_get_args(message, error.get(), DBUS_TYPE_STRING, &name,
                                             DBUS_TYPE_STRING, &old_owner, DBUS_TYPE_STRING,
                                             &new_owner, DBUS_TYPE_INVALID) ||
        !is(name, kWatcherName)) {
      return;
    }
    // The signal gives the old and the new owner, with empty text for none. A direct change from
    // one watcher to another has a new owner too, so the icon registers with the new one.
    if (*new_owner != '\0') {
      send_registration();  // a tray came (or came back)
    } else {
      logger().info("Status icon: the tray went away");
      set_shown(false);
    }
  }

  struct CallRefused : std::runtime_error {
    CallRefused(const char* error_name, const std::string& text)
        : std::runtime_error(text), name(error_name) {}
    // Kept as a pointer, not a copy, so pass a text that outlives the exception, as the DBUS_ERROR
    // literals do.
    const char* name;
  };

  // Chooses by object path first, then by interface and member. Calls to the item's or the menu's
  // own methods are told apart by member alone, as D-Bus lets a caller leave out the interface.
  void answer_call(DBusMessage* call) {
    const DbusLibrary& dbus = m_bus->dbus();
    const char* path = dbus.dbus_message_get_path(call);
    const char* interface = dbus.dbus_message_get_interface(call);
    const char* member = dbus.dbus_message_get_member(call);
    const bool item = is(path, kItemPath);
    const bool menu = is(path, kMenuPath);
    if (!item && !menu) {
      throw CallRefused(DBUS_ERROR_UNKNOWN_OBJECT, "no such object");
    }
    // Made before the call is carried out so that each branch can append to it. If a branch throws
    // CallRefused, this reply is dropped unsent and handle sends the error instead.
    const BusMessage reply = m_bus->own(dbus.dbus_message_new_method_return(call));
    DBusMessageIter out;
    dbus.dbus_message_iter_init_append(reply.get(), &out);
    if (is(interface, kIntrospectable) && is(member, "Introspect")) {
      m_bus->append_text(out, item ? kItemIntrospection : kMenuIntrospection);
    } else if (is(interface, kProperties) && (is(member, "Get") || is(member, "GetAll"))) {
      answer_properties(call, item, is(member, "Get"), out);
    } else if (item) {
      answer_item(member);
    } else {
      answer_menu(call, member, out);
    }
    // A caller may mark a call as wanting no reply; the call has been carried out all the same by
    // now.
    if (!dbus.dbus_message_get_no_reply(call)) {
      m_bus->send(reply);
    }
  }

  void reply_error(DBusMessage* call, const char* name, const std::string& text) {
    if (m_bus->dbus().dbus_message_get_no_reply(call)) {
      return;
    }
    m_bus->send(m_bus->own(m_bus->dbus().dbus_message_new_error(call, name, text.c_str())));
  }

  void answer_item(const char* member) {
    if (is(member, "Activate") || is(member, "SecondaryActivate")) {
      m_actions.open_dashboard();
    } else if (!is(member, "ContextMenu") && !is(member, "Scroll")) {
      throw CallRefused(DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
  }

  // --- Properties.

  // Reads the call's texts (interface, and the property for Get).
  std::vector<std::string> text_arguments(DBusMessage* call) const {
    const DbusLibrary& dbus = m_bus->dbus();
    std::vector<std::string> texts;
    DBusMessageIter args;
    if (dbus.dbus_message_iter_init(call, &args)) {
      // Stops at the first argument that is not text, so a malformed call gives a shorter list,
      // which answer_properties refuses.
      while (dbus.dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
        const char* text = nullptr;
        dbus.dbus_message_iter_get_basic(&args, &text);
        texts.emplace_back(text);
        dbus.dbus_message_iter_next(&args);
      }
    }
    return texts;
  }

  using PropertyWriter = void (SniIcon::*)(DBusMessageIter&) const;
  // The signature must describe exactly what write appends, because write_variant opens the
  // variant with it and libdbus requires the content to match.
  struct Property {
    const char* name;
    const char* signature;
    PropertyWriter write;
  };

  // Get and GetAll both read this table, so a property added here is answered by both.
  static const std::vector<Property>& item_properties() {
    static const std::vector<Property> properties = {
        {"Category", "s", &SniIcon::write_category},
        {"Id", "s", &SniIcon::write_id},
        {"Title", "s", &SniIcon::write_title},
        {"Status", "s", &SniIcon::write_status},
        {"WindowId", "i", &SniIcon::write_zero},
        {"IconName", "s", &SniIcon::write_icon_name},
        {"IconPixmap", "a(iiay)", &SniIcon::write_pixmaps},
        {"AttentionIconName", "s", &SniIcon::write_icon_name},
        {"AttentionIconPixmap", "a(iiay)", &SniIcon::write_pixmaps},
        {"OverlayIconName", "s", &SniIcon::write_empty_text},
        {"IconThemePath", "s", &SniIcon::write_empty_text},
        {"ToolTip", "(sa(iiay)ss)", &SniIcon::write_tooltip},
        {"ItemIsMenu", "b", &SniIcon::write_false},
        {"Menu", "o", &SniIcon::write_menu_path},
    };
    return properties;
  }

  static const std::vector<Property>& menu_properties() {
    static const std::vector<Property> properties = {
        {"Version", "u", &SniIcon::write_menu_version},
        {"TextDirection", "s", &SniIcon::write_ltr},
        {"Status", "s", &SniIcon::write_normal},
        {"IconThemePath", "as", &SniIcon::write_no_texts},
    };
    return properties;
  }

  void answer_properties(DBusMessage* call, bool item, bool one, DBusMessageIter& out) const {
    const std::vector<std::string> texts = text_arguments(call);
    const char* own_interface = item ? kItemInterface : kMenuInterface;
    // Empty text for the interface is taken to mean the object's own. Get needs a second text, the
    // property: ["org.kde.StatusNotifierItem", "Status"] passes, the interface alone does not.
    if (texts.empty() || (!texts[0].empty() && texts[0] != own_interface) ||
        (one && texts.size() < 2)) {
      throw CallRefused(DBUS_ERROR_INVALID_ARGS, "no such interface or property");
    }
    const std::vector<Property>& properties = item ? item_properties() : menu_properties();
    if (one) {
      for (const Property& property : properties) {
        if (texts[1] == property.name) {
          write_variant(out, property);
          return;
        }
      }
      throw CallRefused(DBUS_ERROR_UNKNOWN_PROPERTY, "no such property: " + texts[1]);
    }
    DBusMessageIter all;
    // Builds an a{sv}: an array of entries, each a name and a variant. Containers must be closed
    // in the reverse order of opening, here and in the writers below.
    m_bus->open(out, DBUS_TYPE_ARRAY, "{sv}", all);
    for (const Property& property : properties) {
      DBusMessageIter entry;
      // libdbus wants no signature for a dict entry or a struct, as it follows from the content;
      // arrays and variants need one.
      m_bus->open(all, DBUS_TYPE_DICT_ENTRY, nullptr, entry);
      m_bus->append_text(entry, property.name);
      write_variant(entry, property);
      m_bus->close(all, entry);
    }
    m_bus->close(out, all);
  }

  void write_variant(DBusMessageIter& out, const Property& property) const {
    DBusMessageIter variant;
    m_bus->open(out, DBUS_TYPE_VARIANT, property.signature, variant);
    (this->*property.write)(variant);
    m_bus->close(out, variant);
  }

  void write_text(DBusMessageIter& out, std::string_view text) const { m_bus->append_text(out, text); }
  void write_category(DBusMessageIter& out) const { write_text(out, "SystemServices"); }
  void write_id(DBusMessageIter& out) const { write_text(out, "zarvo-desktop"); }
  void write_title(DBusMessageIter& out) const { write_text(out, "ZARVO Desktop"); }
  void write_status(DBusMessageIter& out) const { write_text(out, status()); }
  void write_icon_name(DBusMessageIter& out) const { write_text(out, icon_name(m_view.state)); }
  void write_empty_text(DBusMessageIter& out) const { write_text(out, ""); }
  void write_ltr(DBusMessageIter& out) const { write_text(out, "ltr"); }
  void write_normal(DBusMessageIter& out) const { write_text(out, "normal"); }
  void write_zero(DBusMessageIter& out) const {
    const dbus_int32_t zero = 0;
    m_bus->append_basic(out, DBUS_TYPE_INT32, &zero);
  }
  void write_false(DBusMessageIter& out) const {
    const dbus_bool_t no = FALSE;
    m_bus->append_basic(out, DBUS_TYPE_BOOLEAN, &no);
  }
  void write_menu_path(DBusMessageIter& out) const {
    // append_basic takes the address of the value, which for texts and paths is the address of the
    // pointer, hence the local variable.
    const char* path = kMenuPath;
    m_bus->append_basic(out, DBUS_TYPE_OBJECT_PATH, &path);
  }
  void write_menu_version(DBusMessageIter& out) const {
    const dbus_uint32_t version = 3;
    m_bus->append_basic(out, DBUS_TYPE_UINT32, &version);
  }
  void write_no_texts(DBusMessageIter& out) const {
    DBusMessageIter none;
    m_bus->open(out, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, none);
    m_bus->close(out, none);
  }

  // Writes a list with a single picture: width, height and the bytes of icon_pixels. The tray
  // scales it if it wants another size.
  void write_pixmaps(DBusMessageIter& out) const {
    DBusMessageIter pixmaps;
    DBusMessageIter pixmap;
    DBusMessageIter bytes;
    m_bus->open(out, DBUS_TYPE_ARRAY, "(iiay)", pixmaps);
    m_bus->open(pixmaps, DBUS_TYPE_STRUCT, nullptr, pixmap);
    const dbus_int32_t size = kPixmapSize;
    m_bus->append_basic(pixmap, DBUS_TYPE_INT32, &size);
    m_bus->append_basic(pixmap, DBUS_TYPE_INT32, &size);
    m_bus->open(pixmap, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE_AS_STRING, bytes);
    const std::vector<unsigned char> pixels = icon_pixels(m_view.state);
    // As with texts, libdbus wants the address of the pointer. pixels has to live until the append
    // has copied it.
    const unsigned char* data = pixels.data();
    if (!m_bus->dbus().dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data,
                                                            static_cast<int>(pixels.size()))) {
      throw BusUnavailable("out of memory");
    }
    m_bus->close(pixmap, bytes);
    m_bus->close(pixmaps, pixmap);
    m_bus->close(out, pixmaps);
  }

  void write_tooltip(DBusMessageIter& out) const {
    DBusMessageIter tooltip;
    m_bus->open(out, DBUS_TYPE_STRUCT, nullptr, tooltip);
    // The order is fixed by the signature (sa(iiay)ss): icon name, pixmaps, title, details.
    write_icon_name(tooltip);
    write_pixmaps(tooltip);
    write_text(tooltip, m_view.title);
    write_text(tooltip, m_view.details);
    m_bus->close(out, tooltip);
  }

  // --- The menu.

  void answer_menu(DBusMessage* call, const char* member, DBusMessageIter& out) {
    const DbusLibrary& dbus = m_bus->dbus();
    DBusMessageIter args;
    // False when the call has no arguments; the iterator must not be read then, so every later use
    // tests this first.
    const bool has_args = dbus.dbus_message_iter_init(call, &args) != 0;
    if (is(member, "GetLayout")) {
      dbus_int32_t parent = kRoot;
      if (has_args && dbus.dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_INT32) {
        dbus.dbus_message_iter_get_basic(&args, &parent);
      }
      m_bus->append_basic(out, DBUS_TYPE_UINT32, &m_menu_revision);
      // The depth and the list of property names that the caller may send are not read: the menu
      // has one level, so the whole of it is sent.
      write_layout(out, parent);
    } else if (is(member, "GetGroupProperties")) {
      DBusMessageIter items;
      m_bus->open(out, DBUS_TYPE_ARRAY, "(ia{sv})", items);
      for (dbus_int32_t id : requested_ids(args, has_args)) {
        DBusMessageIter item;
        m_bus->open(items, DBUS_TYPE_STRUCT, nullptr, item);
        m_bus->append_basic(item, DBUS_TYPE_INT32, &id);
        write_item_properties(item, id);
        m_bus->close(items, item);
      }
      m_bus->close(out, items);
    } else if (is(member, "Event")) {
      // Matches no entry, so an event without a usable id clicks nothing.
      dbus_int32_t id = -1;
      const char* event = nullptr;
      if (has_args && dbus.dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_INT32) {
        dbus.dbus_message_iter_get_basic(&args, &id);
        dbus.dbus_message_iter_next(&args);
        if (dbus.dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_STRING) {
          dbus.dbus_message_iter_get_basic(&args, &event);
        }
      }
      // Other events, such as an entry being hovered over, still get their empty reply.
      if (is(event, "clicked")) {
        clicked(id);
      }
    } else if (is(member, "EventGroup")) {
      answer_event_group(args, has_args, out);
    } else if (is(member, "AboutToShow")) {
      // No update is needed before showing, since refresh announces a change of the menu with
      // LayoutUpdated.
      const dbus_bool_t no_update = FALSE;
      m_bus->append_basic(out, DBUS_TYPE_BOOLEAN, &no_update);
    } else if (is(member, "AboutToShowGroup")) {
      // The reply has two lists, the menus that need an update and the ids that were not found,
      // and both are sent empty.
      write_no_ids(out);
      write_no_ids(out);
    } else {
      throw CallRefused(DBUS_ERROR_UNKNOWN_METHOD, "no such method");
    }
  }

  std::vector<dbus_int32_t> requested_ids(DBusMessageIter& args, bool has_args) const {
    const DbusLibrary& dbus = m_bus->dbus();
    std::vector<dbus_int32_t> ids;
    if (has_args && dbus.dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
      DBusMessageIter each;
      dbus.dbus_message_iter_recurse(&args, &each);
      while (dbus.dbus_message_iter_get_arg_type(&each) == DBUS_TYPE_INT32) {
        dbus_int32_t id = 0;
        dbus.dbus_message_iter_get_basic(&each, &id);
        // Drops ids the menu does not have: [1, 9, 4] gives 1 and 4, so the answer holds known
        // entries only.
        if (id >= kRoot && id <= kQuit) {
          ids.push_back(id);
        }
        dbus.dbus_message_iter_next(&each);
      }
    }
    return ids;
  }

  void answer_event_group(DBusMessageIter& args, bool has_args, DBusMessageIter& out) {
    const DbusLibrary& dbus = m_bus->dbus();
    if (has_args && dbus.dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
      DBusMessageIter events;
      dbus.dbus_message_iter_recurse(&args, &events);
      // Each event is a struct of id, name, data and time, of which the first two are read. One
      // with other types keeps id -1 and a null name and is skipped, and the rest of the group is
      // still handled.
      while (dbus.dbus_message_iter_get_arg_type(&events) == DBUS_TYPE_STRUCT) {
        DBusMessageIter event;
        dbus.dbus_message_iter_recurse(&events, &event);
        dbus_int32_t id = -1;
        const char* name = nullptr;
        if (dbus.dbus_message_iter_get_arg_type(&event) == DBUS_TYPE_INT32) {
          dbus.dbus_message_iter_get_basic(&event, &id);
          dbus.dbus_message_iter_next(&event);
          if (dbus.dbus_message_iter_get_arg_type(&event) == DBUS_TYPE_STRING) {
            dbus.dbus_message_iter_get_basic(&event, &name);
          }
        }
        if (is(name, "clicked")) {
          clicked(id);
        }
        dbus.dbus_message_iter_next(&events);
      }
    }
    write_no_ids(out);
  }

  void write_no_ids(DBusMessageIter& out) const {
    DBusMessageIter none;
    m_bus->open(out, DBUS_TYPE_ARRAY, DBUS_TYPE_INT32_AS_STRING, none);
    m_bus->close(out, none);
  }

  void clicked(dbus_int32_t id) {
    switch (id) {
      case kOpen:
        m_actions.open_dashboard();
        break;
      case kPause:
        // Turns round the state last shown, so the click does what the label said even if the
        // program's state has changed since.
        m_actions.set_paused(!m_view.paused);
        // The new label is fetched at the end of this pass of serve, not within the click, so the
        // reply goes out first.
        m_refresh_now = true;
        break;
      case kQuit:
        logger().info("Quit from the status icon");
        m_actions.quit();
        break;
      default:
        break;
    }
  }

  // (ia{sv}av): the item, its properties and, for the root, its entries.
  void write_layout(DBusMessageIter& out, dbus_int32_t id) const {
    DBusMessageIter node;
    m_bus->open(out, DBUS_TYPE_STRUCT, nullptr, node);
    m_bus->append_basic(node, DBUS_TYPE_INT32, &id);
    write_item_properties(node, id);
    DBusMessageIter children;
    m_bus->open(node, DBUS_TYPE_ARRAY, DBUS_TYPE_VARIANT_AS_STRING, children);
    // Only the root goes down a level, so the recursion ends after one step. Other entries still
    // write their list of children, empty, as the signature requires it.
    if (id == kRoot) {
      for (dbus_int32_t child : kMenuItems) {
        DBusMessageIter variant;
        m_bus->open(children, DBUS_TYPE_VARIANT, "(ia{sv}av)", variant);
        write_layout(variant, child);
        m_bus->close(children, variant);
      }
    }
    m_bus->close(node, children);
    m_bus->close(out, node);
  }

  void write_item_properties(DBusMessageIter& out, dbus_int32_t id) const {
    DBusMessageIter properties;
    m_bus->open(out, DBUS_TYPE_ARRAY, "{sv}", properties);
    // Appends one {sv} entry whose variant holds text, the only type these properties use.
    const auto text_property = [&](const char* name, std::string_view value) {
      DBusMessageIter entry;
      DBusMessageIter variant;
      m_bus->open(properties, DBUS_TYPE_DICT_ENTRY, nullptr, entry);
      m_bus->append_text(entry, name);
      m_bus->open(entry, DBUS_TYPE_VARIANT, DBUS_TYPE_STRING_AS_STRING, variant);
      m_bus->append_text(variant, value);
      m_bus->close(entry, variant);
      m_bus->close(properties, entry);
    };
    switch (id) {
      case kRoot:
        text_property("children-display", "submenu");
        break;
      case kOpen:
        text_property("label", "Open dashboard");
        break;
      case kPause:
        // Reads the same flag that clicked inverts, so label and action agree.
        text_property("label", m_view.paused ? "Resume sampling" : "Pause sampling");
        break;
      case kSeparator:
        text_property("type", "separator");
        break;
      case kQuit:
        text_property("label", "Quit");
        break;
      default:
        break;
    }
    m_bus->close(out, properties);
  }

  const std::function<TrayFacts()> m_facts;
  const TrayActions m_actions;
  // Atomic because the destroying thread sets it while the icon's thread reads it.
  std::atomic<bool> m_stopping{false};

  // The thread's own; nobody else touches them.
  std::unique_ptr<SessionBus> m_bus;
  std::string m_item_name;
  // What the tray was last told. Properties and menu are answered from this and not from fresh
  // facts, so the answers agree with the signals sent.
  TrayView m_view;
  dbus_uint32_t m_registration_serial = 0;  // of the registration waiting for its answer
  dbus_uint32_t m_menu_revision = 1;
  bool m_refresh_now = false;
  bool m_absence_logged = false;

  Mutex m_lock;
  CondVar m_changed;
  // Both read and written only under m_lock.
  bool m_settled GUARDED_BY(m_lock) = false;  // the first registration has its answer
  bool m_shown GUARDED_BY(m_lock) = false;

  std::thread m_thread;  // last: starts once everything above is made
};

}  // namespace

// Returns as soon as the thread has started. Whether the icon appears is learnt from
// wait_until_settled or the shown_changed action.
std::unique_ptr<StatusIcon> start_status_icon(std::function<TrayFacts()> facts,
                                              TrayActions actions) {
  return std::make_unique<SniIcon>(std::move(facts), std::move(actions));
}

}  // namespace zarvo

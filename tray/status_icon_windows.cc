// Windows: the program's icon in the notification area (Shell_NotifyIconW,
// NOTIFYICON_VERSION_4, known by its GUID), owned by a hidden window of the
// icon's own thread. A left click opens the dashboard, a right click shows
// the menu; the icon is added again when Explorer restarts (the
// "TaskbarCreated" message). The desktop notifier's balloons come from this
// icon while it is there (notify/notification_area_windows.h).
// windows.h first: shellapi.h needs its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <atomic>
#include <iterator>
#include <string>
#include <thread>

#include "common/log.h"
#include "common/mutex.h"
#include "common/windows_text.h"
#include "notify/balloon_text.h"
#include "notify/notification_area_windows.h"
#include "tray/status_icon.h"

namespace zarvo {

namespace {

constexpr wchar_t kWindowClass[] = L"ZarvoDesktopStatusIcon";
// Messages from WM_APP upward are free for a program's own use, so this one cannot collide with a
// system message arriving at the same window.
constexpr UINT kIconMessage = WM_APP + 1;
constexpr UINT_PTR kRefreshTimer = 1;
constexpr UINT kRefreshMs = 1000;
// {5b1f6c8e-2d4a-4f7e-9c31-7a0e5d2b9f44}: the program's icon, whatever its window.
constexpr GUID kIconGuid = {0x5b1f6c8e, 0x2d4a, 0x4f7e, {0x9c, 0x31, 0x7a, 0x0e, 0x5d, 0x2b, 0x9f, 0x44}};

// The menu's commands.
enum Command : UINT { kOpen = 1, kPause = 2, kQuit = 3 };

// Capacity is deduced from the array, so each field passes its own size to balloon_text. The copy
// has no bound of its own: the text must come back shorter than the field, and the zeros written
// first then terminate it and clear the rest.
template <size_t Capacity>
void fill(wchar_t (&field)[Capacity], std::string_view utf8) {
  const std::wstring text = balloon_text(utf8, Capacity);
  std::fill(std::begin(field), std::end(field), L'\0');
  std::copy(text.begin(), text.end(), field);
}

// These are shared system icons, loaded with a null instance, so nobody has to destroy them. The
// normal state, and a value outside the enum, fall through to the application icon.
HICON icon_for(IconState state) {
  switch (state) {
    case IconState::attention:
      return LoadIconW(nullptr, IDI_WARNING);
    case IconState::error:
      return LoadIconW(nullptr, IDI_ERROR);
    case IconState::paused:
      return LoadIconW(nullptr, IDI_INFORMATION);
    case IconState::normal:
      break;
  }
  return LoadIconW(nullptr, IDI_APPLICATION);
}

class NotificationAreaStatusIcon : public StatusIcon {
 public:
  NotificationAreaStatusIcon(std::function<TrayFacts()> facts, TrayActions actions)
      : m_facts(std::move(facts)), m_actions(std::move(actions)) {
    // Started in the body, once every member is initialised, because run() uses them at once.
    m_thread = std::thread([this] { run(); });
  }

  // Must not run on the icon's own thread, for instance from inside an action, since it joins that
  // thread. The flag is set before the window is read, while run() stores the window before it
  // reads the flag. Whichever side comes second therefore sees the other, and a stop during
  // start-up is not lost.
  ~NotificationAreaStatusIcon() override {
    m_stopping = true;
    if (HWND window = m_window.load()) {
      PostMessageW(window, WM_CLOSE, 0, 0);
    }
    m_thread.join();
  }

  // Settled means the first attempt has ended, in success or failure. The deadline is fixed once,
  // so early wake-ups do not lengthen the wait; if it passes before anything settled, the result
  // is false.
  bool wait_until_settled(std::chrono::milliseconds timeout) override EXCLUDES(m_lock) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(m_lock);
    while (!m_settled) {
      if (!m_changed.wait_until(m_lock, deadline)) {
        break;
      }
    }
    return m_shown;
  }

 private:
  // Runs on the icon's thread. The lock is released before the balloon icon and the callback are
  // touched, so a callback that calls wait_until_settled does not deadlock. As m_shown starts
  // false, a failed first attempt settles without calling shown_changed, and so does adding again
  // an icon that already counted as shown.
  void set_shown(bool shown) EXCLUDES(m_lock) {
    bool changed = false;
    {
      MutexLock lock(m_lock);
      changed = m_shown != shown;
      m_shown = shown;
      m_settled = true;
    }
    m_changed.signal_all();
    set_balloon_icon(shown ? std::optional<NotificationAreaIcon>(identity()) : std::nullopt);
    if (changed && !m_stopping && m_actions.shown_changed) {
      m_actions.shown_changed(shown);
    }
  }

  NotificationAreaIcon identity() const { return {m_hwnd, 1, kIconGuid, m_by_guid}; }

  // Add, modify and delete must all name the icon in the same way, so each starts from here.
  // Callers add their flags with |=, as plain assignment would drop NIF_GUID.
  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = m_hwnd;
    data.uID = 1;
    if (m_by_guid) {
      data.uFlags = NIF_GUID;
      data.guidItem = kIconGuid;
    }
    return data;
  }

  void run() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = &NotificationAreaStatusIcon::window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    // The class is not unregistered when an icon goes away, so a later one in the same process
    // finds it already there and uses it.
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      logger().info("No status icon: cannot register its window class: {}",
                    windows_error_text(GetLastError()));
      set_shown(false);
      return;
    }
    m_taskbar_created = RegisterWindowMessageW(L"TaskbarCreated");
    // A top-level window that is never shown: a message-only one would not
    // hear the TaskbarCreated broadcast.
    m_hwnd = CreateWindowExW(0, kWindowClass, L"ZARVO Desktop", WS_OVERLAPPED, 0, 0, 0, 0, nullptr,
                             nullptr, instance, this);
    if (m_hwnd == nullptr) {
      // Where no top-level window can be made (Wine without a display), a
      // message-only one still owns the icon; only Explorer's restart goes unheard.
      m_hwnd = CreateWindowExW(0, kWindowClass, L"ZARVO Desktop", 0, 0, 0, 0, 0, HWND_MESSAGE,
                               nullptr, instance, this);
    }
    if (m_hwnd == nullptr) {
      logger().info("No status icon: cannot create its window: {}",
                    windows_error_text(GetLastError()));
      set_shown(false);
      return;
    }
    m_window.store(m_hwnd);
    if (m_stopping) {
      DestroyWindow(m_hwnd);
    } else {
      // The view comes first, because add_icon takes its picture and tip from it.
      m_view = tray_view(m_facts());
      add_icon();
      SetTimer(m_hwnd, kRefreshTimer, kRefreshMs, nullptr);
    }
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error; both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    // Withdraws the icon from the balloons too. During destruction m_stopping keeps shown_changed
    // from being called.
    set_shown(false);
  }

  void add_icon() {
    for (bool by_guid : {true, false}) {
      // A GUID is tied to the executable's path: an icon known by it cannot
      // be added from a moved copy, which then uses the window's instead.
      m_by_guid = by_guid;
      NOTIFYICONDATAW data = icon_data();
      data.uFlags |= NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP;
      data.uCallbackMessage = kIconMessage;
      data.hIcon = icon_for(m_view.state);
      fill(data.szTip, tip());
      if (Shell_NotifyIconW(NIM_ADD, &data)) {
        data.uVersion = NOTIFYICON_VERSION_4;
        // The version has to be set after each add. It makes the low word of l_param carry the
        // event, as handle() expects, and it is why NIF_SHOWTIP is needed for the standard tip to
        // appear.
        Shell_NotifyIconW(NIM_SETVERSION, &data);
        logger().info("Status icon shown in the notification area");
        set_shown(true);
        return;
      }
    }
    logger().info("No status icon: the notification area does not take it");
    set_shown(false);
  }

  // With details "a\nb" the tip is the title, a line break and "a". Without a line break find
  // gives npos, and substr takes the whole text.
  std::string tip() const {
    const std::string first_line = m_view.details.substr(0, m_view.details.find('\n'));
    return m_view.title + "\n" + first_line;
  }

  // Called each second by the timer and directly after a pause command. An unchanged view returns
  // early, which spares the shell a call.
  void refresh() {
    const TrayView view = tray_view(m_facts());
    if (view == m_view) {
      return;
    }
    m_view = view;
    NOTIFYICONDATAW data = icon_data();
    data.uFlags |= NIF_ICON | NIF_TIP | NIF_SHOWTIP;
    data.hIcon = icon_for(m_view.state);
    fill(data.szTip, tip());
    Shell_NotifyIconW(NIM_MODIFY, &data);
  }

  void show_menu() {
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) {
      return;
    }
    AppendMenuW(menu, MF_STRING, kOpen, L"Open dashboard");
    AppendMenuW(menu, MF_STRING, kPause, m_view.paused ? L"Resume sampling" : L"Pause sampling");
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, kQuit, L"Quit");
    POINT at{};
    GetCursorPos(&at);
    // Without this the menu stays open when the user clicks elsewhere.
    SetForegroundWindow(m_hwnd);
    // TPM_RETURNCMD hands the choice back here, and TPM_NONOTIFY keeps the menu from notifying the
    // window, so a choice is carried out once.
    const UINT chosen = static_cast<UINT>(
        TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON, at.x, at.y, 0, m_hwnd,
                       nullptr));
    DestroyMenu(menu);
    if (chosen != 0) {
      command(chosen);
    }
  }

  void command(UINT chosen) {
    switch (chosen) {
      case kOpen:
        m_actions.open_dashboard();
        break;
      case kPause:
        // One command serves both labels: it asks for the opposite of the last view, and the
        // refresh then updates the icon without waiting for the timer.
        m_actions.set_paused(!m_view.paused);
        refresh();
        break;
      case kQuit:
        logger().info("Quit from the status icon");
        m_actions.quit();
        break;
      default:
        break;
    }
  }

  LRESULT handle(UINT message, WPARAM w_param, LPARAM l_param) {
    // The number is assigned at run time, so it cannot be a case label. Zero means registration
    // failed, and would otherwise match WM_NULL.
    if (message == m_taskbar_created && m_taskbar_created != 0) {
      add_icon();  // Explorer restarted without the icon
      return 0;
    }
    switch (message) {
      case kIconMessage:
        switch (LOWORD(l_param)) {
          case NIN_SELECT:
          case NIN_KEYSELECT:
            m_actions.open_dashboard();
            break;
          case WM_CONTEXTMENU:
            show_menu();
            break;
          default:
            break;
        }
        return 0;
      case WM_COMMAND:
        command(LOWORD(w_param));
        return 0;
      case WM_TIMER:
        refresh();
        return 0;
      case WM_CLOSE:
        DestroyWindow(m_hwnd);
        return 0;
      // Reached from WM_CLOSE and from a stop noticed in run(). The icon is deleted while its
      // window still exists, and the quit message then ends the loop in run().
      case WM_DESTROY: {
        KillTimer(m_hwnd, kRefreshTimer);
        NOTIFYICONDATAW data = icon_data();
        Shell_NotifyIconW(NIM_DELETE, &data);
        PostQuitMessage(0);
        return 0;
      }
      default:
        return DefWindowProcW(m_hwnd, message, w_param, l_param);
    }
  }

  static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w_param,
                                           LPARAM l_param) {
    // The pointer given to CreateWindowExW arrives here and is kept with the window for later
    // messages.
    if (message == WM_NCCREATE) {
      auto* created = reinterpret_cast<CREATESTRUCTW*>(l_param);
      SetWindowLongPtrW(window, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(created->lpCreateParams));
    }
    auto* self = reinterpret_cast<NotificationAreaStatusIcon*>(
        GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent before CreateWindowExW has returned find no pointer or an m_hwnd not yet set.
    // They get default handling, which WM_NCCREATE needs for creation to go on.
    if (self == nullptr || self->m_hwnd != window) {
      return DefWindowProcW(window, message, w_param, l_param);
    }
    return self->handle(message, w_param, l_param);
  }

  // Both the facts and the actions are called on the icon's thread, so a slow one holds up the
  // icon and its menu.
  const std::function<TrayFacts()> m_facts;
  const TrayActions m_actions;
  std::atomic<bool> m_stopping{false};
  std::atomic<HWND> m_window{nullptr};  // for the destructor's WM_CLOSE

  // The thread's own.
  HWND m_hwnd = nullptr;
  UINT m_taskbar_created = 0;
  // Holds the way of naming that add_icon tried last, so later changes and the delete address the
  // icon that was added.
  bool m_by_guid = true;
  TrayView m_view;

  Mutex m_lock;
  CondVar m_changed;
  bool m_settled GUARDED_BY(m_lock) = false;
  bool m_shown GUARDED_BY(m_lock) = false;

  std::thread m_thread;
};

}  // namespace

std::unique_ptr<StatusIcon> start_status_icon(std::function<TrayFacts()> facts,
                                              TrayActions actions) {
  return std::make_unique<NotificationAreaStatusIcon>(std::move(facts), std::move(actions));
}

}  // namespace zarvo

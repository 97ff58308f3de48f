// Windows: a balloon of the notification area (Shell_NotifyIconW with
// NIF_INFO; Windows 10 and later show it as a toast), from the status icon
// while it is shown (notification_area_windows.h). Without it, a hidden
// message-only window of the notifier's thread owns an icon of the program's
// there, which stays from the first such notification until the notifier ends.
// windows.h first: shellapi.h needs its types.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <algorithm>
#include <iterator>
#include <memory>

#include "common/log.h"
#include "common/windows_text.h"
#include "notify/alert_notification.h"
#include "notify/balloon_text.h"
#include "notify/desktop_notifier.h"
#include "notify/notification_area_windows.h"
#include "notify/queued_notifier.h"

namespace zarvo {

namespace {

constexpr wchar_t kWindowClass[] = L"ZarvoDesktopNotifier";
constexpr UINT kIconId = 1;

template <size_t Capacity>
void fill(wchar_t (&field)[Capacity], std::string_view utf8) {
  const std::wstring text = balloon_text(utf8, Capacity);
  std::fill(std::begin(field), std::end(field), L'\0');
  std::copy(text.begin(), text.end(), field);
}

class BalloonSender : public NotificationSender {
 public:
  BalloonSender() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof(window_class);
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.hInstance = instance;
    window_class.lpszClassName = kWindowClass;
    if (RegisterClassExW(&window_class) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
      report_unavailable("cannot register the notifier's window class: " +
                         windows_error_text(GetLastError()));
      return;
    }
    m_window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                               nullptr);
    if (m_window == nullptr) {
      report_unavailable("cannot create the notifier's window: " +
                         windows_error_text(GetLastError()));
    }
  }

  ~BalloonSender() override {
    if (m_icon_shown) {
      NOTIFYICONDATAW data = icon_data();
      Shell_NotifyIconW(NIM_DELETE, &data);
    }
    if (m_window != nullptr) {
      DestroyWindow(m_window);
    }
  }

  BalloonSender(const BalloonSender&) = delete;
  BalloonSender& operator=(const BalloonSender&) = delete;

  void send(const Notification& notification) override {
    pump_messages();
    if (const std::optional<NotificationAreaIcon> icon = balloon_icon();
        icon && send_from(*icon, notification)) {
      m_outage_logged = false;
      logger().debug("Desktop notification shown: {}", notification.body);
      return;
    }
    if (m_window == nullptr) {
      return;
    }
    NOTIFYICONDATAW data = icon_data();
    data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
    data.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    fill(data.szTip, kNotificationTitle);
    fill(data.szInfoTitle, notification.title);
    fill(data.szInfo, notification.body);
    data.dwInfoFlags = NIIF_INFO;
    bool shown = m_icon_shown && Shell_NotifyIconW(NIM_MODIFY, &data);
    if (!shown) {
      // The first balloon, or the taskbar came back without the icon.
      shown = Shell_NotifyIconW(NIM_ADD, &data);
      m_icon_shown = shown;
    }
    if (!shown) {
      report_unavailable("the notification area does not take the program's icon");
      return;
    }
    m_outage_logged = false;
    m_failure.reset();
    logger().debug("Desktop notification shown: {}", notification.body);
  }

 private:
  // The balloon from the status icon; false when the shell refuses it.
  static bool send_from(const NotificationAreaIcon& icon, const Notification& notification) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = icon.window;
    data.uID = icon.id;
    data.uFlags = NIF_INFO;
    if (icon.by_guid) {
      data.uFlags |= NIF_GUID;
      data.guidItem = icon.guid;
    }
    fill(data.szInfoTitle, notification.title);
    fill(data.szInfo, notification.body);
    data.dwInfoFlags = NIIF_INFO;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
  }

  NOTIFYICONDATAW icon_data() const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = m_window;
    data.uID = kIconId;
    return data;
  }

  // The window takes no input, but its thread handles what the system sends
  // it, as every thread that owns a window should.
  static void pump_messages() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      DispatchMessageW(&message);
    }
  }

  SendOutcome failure() const override { return m_failure; }

  void report_unavailable(const std::string& reason) {
    m_failure = "no notification area on this desktop: " + reason;
    if (!m_outage_logged) {
      logger().info("Desktop notifications unavailable: {}", reason);
      m_outage_logged = true;
    }
  }

  HWND m_window = nullptr;
  bool m_icon_shown = false;
  bool m_outage_logged = false;
  SendOutcome m_failure;  // why the last balloon was not shown
};

}  // namespace

std::unique_ptr<DesktopNotifier> make_desktop_notifier() {
  return std::make_unique<QueuedNotifier>([] { return std::make_unique<BalloonSender>(); });
}

}  // namespace zarvo

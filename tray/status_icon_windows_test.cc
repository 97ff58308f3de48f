// The notification area's icon under Wine: what Wine's shell does with the
// icon varies (it may show it in its system tray or refuse it), so these
// drive the icon's hidden window with the messages the shell would send.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "common/testing/log_capture.h"
#include "tray/status_icon.h"

namespace zarvo {
namespace {

constexpr UINT kIconMessage = WM_APP + 1;  // the icon's callback message
constexpr WPARAM kOpen = 1, kPause = 2, kQuit = 3;

struct Counts {
  std::atomic<int> opened{0}, quit{0}, paused{0}, facts_asked{0};
};

HWND icon_window() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    // A message-only window (Wine without a display) is found with HWND_MESSAGE.
    if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, L"ZarvoDesktopStatusIcon", nullptr)) {
      return window;
    }
    if (HWND window = FindWindowW(L"ZarvoDesktopStatusIcon", nullptr)) {
      return window;
    }
    Sleep(50);
  }
  return nullptr;
}

TEST(WindowsStatusIcon, ClicksAndMenuCommandsReachTheActions) {
  testing::LogCapture log;
  Counts counts;
  TrayActions actions;
  actions.open_dashboard = [&] { ++counts.opened; };
  actions.quit = [&] { ++counts.quit; };
  actions.set_paused = [&](bool paused) { counts.paused += paused ? 1 : -100; };
  {
    std::unique_ptr<StatusIcon> icon = start_status_icon(
        [&] {
          ++counts.facts_asked;
          return TrayFacts{};
        },
        std::move(actions));
    const bool shown = icon->wait_until_settled(std::chrono::seconds(5));
    const HWND window = icon_window();
    ASSERT_NE(window, nullptr) << "settled: " << shown << "\n" << log.text();
    // Wine's shell takes the icon or refuses it; either way the log says which, once.
    const std::string said = shown ? "Status icon shown in the notification area"
                                   : "No status icon: the notification area does not take it";
    EXPECT_TRUE(log.has(said)) << log.text();

    // A left click (NIN_SELECT with version 4) opens; the menu's commands act.
    SendMessageW(window, kIconMessage, 0, MAKELPARAM(NIN_SELECT, 1));
    SendMessageW(window, WM_COMMAND, kOpen, 0);
    SendMessageW(window, WM_COMMAND, kPause, 0);
    SendMessageW(window, WM_COMMAND, kQuit, 0);
    EXPECT_EQ(counts.opened, 2);
    EXPECT_EQ(counts.paused, 1);
    EXPECT_EQ(counts.quit, 1);

    // Explorer restarted: the icon is added again.
    const size_t lines_before = log.lines().size();
    SendMessageW(window, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_GT(log.lines().size(), lines_before) << log.text();
    EXPECT_GE(counts.facts_asked, 1);
  }
  // The icon's end takes its window with it.
  EXPECT_EQ(FindWindowW(L"ZarvoDesktopStatusIcon", nullptr), nullptr);
  EXPECT_EQ(FindWindowExW(HWND_MESSAGE, nullptr, L"ZarvoDesktopStatusIcon", nullptr), nullptr);
}

}  // namespace
}  // namespace zarvo

/*
 * Drives the Windows login item against the real Run key of the user who runs the tests. The
 * fixture copies the key's values before a test and puts them back afterwards; in between,
 * start_with() sets up a known key and run_values() reads it whole, so a change to a neighbouring
 * value shows as well. Failures are read from the captured log. The tests share one key, so they
 * must not run at the same time as each other.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/testing/log_capture.h"
#include "desktop/exe_path.h"
#include "desktop/login_item.h"
#include "common/windows_text.h"

namespace zarvo {
namespace {

using testing::LogCapture;

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Spelled out and not taken from RUN_VALUE_NAME: a rename there, which would leave registrations
// under the old name behind, fails these tests.
constexpr const wchar_t* kValueName = L"ZarvoDesktop";
constexpr const char* kRunKeyShown =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct RegValue {
  DWORD type;
  std::vector<BYTE> data;
  bool operator==(const RegValue&) const = default;
};

// Counts the terminating null, as set_enabled() does when it writes: L"ab" gives (2 + 1) * 2 = 6
// bytes.
RegValue string_value(const std::wstring& text, DWORD type = REG_SZ) {
  const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {type, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

bool run_key_exists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return false;
  }
  RegCloseKey(key);
  return true;
}

// Every value of the Run key by name; nullopt when the key is missing.
std::optional<std::map<std::wstring, RegValue>> run_values() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::map<std::wstring, RegValue> values;
  for (DWORD index = 0;; ++index) {
    // Buffers and sizes are set afresh for each value, because RegEnumValueW overwrites both sizes
    // with the lengths it found.
    std::wstring name(16384, L'\0');
    DWORD name_size = static_cast<DWORD>(name.size());
    std::vector<BYTE> data(65536);
    DWORD data_size = static_cast<DWORD>(data.size());
    DWORD type = 0;
    if (RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type, data.data(),
                      &data_size) != ERROR_SUCCESS) {
      break;
    }
    // The returned name length leaves out the terminating null; the data length is in bytes and
    // includes a null that was stored.
    name.resize(name_size);
    data.resize(data_size);
    values[name] = {type, data};
  }
  RegCloseKey(key);
  return values;
}

// Creates the key when it is missing, even for an empty map, and leaves values that are not in the
// map alone; the callers therefore delete the key first. ASSERT_EQ returns on failure, so the
// function must be void.
void put_run_values(const std::map<std::wstring, RegValue>& values) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  for (const auto& [name, value] : values) {
    RegSetValueExW(key, name.c_str(), 0, value.type, value.data.data(),
                   static_cast<DWORD>(value.data.size()));
  }
  RegCloseKey(key);
}

// The tests change the Run key of the registry they run with; each puts back
// the key with the values it had, or its absence.
class RunKeyTest : public ::testing::Test {
 protected:
  // Deleting first removes what the test added. With nullopt saved the key then stays absent; with
  // an empty map it comes back empty.
  ~RunKeyTest() override {
    RegDeleteTreeW(HKEY_CURRENT_USER, kRunKey);
    if (m_saved) {
      put_run_values(*m_saved);
    }
  }

  void start_with(const std::map<std::wstring, RegValue>& values) {
    RegDeleteTreeW(HKEY_CURRENT_USER, kRunKey);
    put_run_values(values);
  }

  const std::optional<std::map<std::wstring, RegValue>> m_saved = run_values();
  LogCapture m_log{"[%l] %v"};
};

TEST_F(RunKeyTest, EnablingWritesTheQuotedPathReplacingEarlierDataAndDisablingDeletesIt) {
  // An earlier value of another type, and a neighbour that must stay as it is.
  const RegValue neighbour = string_value(L"\"C:\\Other\\other.exe\" --quiet");
  // The old value differs in type too, so enabling must replace the type along with the data.
  start_with({{kValueName, string_value(L"%OLD%\\zarvo.exe", REG_EXPAND_SZ)},
              {L"Other", neighbour}});
  // RunValue converts the path to UTF-8 and back to wide text; the non-ASCII letter shows that it
  // survives both.
  const std::unique_ptr<LoginItem> item =
      make_windows_login_item(L"C:\\Program Files\\Z\u00e4rvo Desktop\\zarvo-desktop.exe");
  const RegValue expected =
      string_value(L"\"C:\\Program Files\\Z\u00e4rvo Desktop\\zarvo-desktop.exe\"");

  for (int round = 1; round <= 2; ++round) {
    set_startup_enabled(*item, true);
    EXPECT_EQ(run_values(), (std::map<std::wstring, RegValue>{{kValueName, expected},
                                                              {L"Other", neighbour}}))
        << "enabling, round " << round;
  }
  // Deleting a value that is already gone is no failure either.
  for (int round = 1; round <= 2; ++round) {
    set_startup_enabled(*item, false);
    EXPECT_EQ(run_values(), (std::map<std::wstring, RegValue>{{L"Other", neighbour}}))
        << "disabling, round " << round;
  }
  EXPECT_EQ(m_log.text(), "");
}

// Enabling and disabling both open the key before anything else, so they fail with the same line.
TEST_F(RunKeyTest, MissingRunKeyIsLoggedAndNotCreated) {
  RegDeleteTreeW(HKEY_CURRENT_USER, kRunKey);
  ASSERT_FALSE(run_key_exists());
  const std::unique_ptr<LoginItem> item = make_windows_login_item(L"C:\\Zarvo\\zarvo-desktop.exe");
  const std::string expected = std::string("[error] Could not set startup: cannot open ") +
                               kRunKeyShown + ": " + windows_error_text(ERROR_FILE_NOT_FOUND);
  for (const bool enabled : {true, false}) {
    LogCapture log("[%l] %v");
    EXPECT_NO_THROW(set_startup_enabled(*item, enabled)) << enabled;
    EXPECT_EQ(log.lines(), std::vector<std::string>{expected}) << enabled;
    EXPECT_FALSE(run_key_exists()) << enabled;
  }
}

TEST_F(RunKeyTest, StartupRegistersThisExecutable) {
  // The key must exist, though empty, because set_enabled() opens it and does not create it.
  start_with({});
  set_startup_enabled(true);
  EXPECT_EQ(run_values(), (std::map<std::wstring, RegValue>{
                              {kValueName, string_value(L"\"" + get_exe_path().native() + L"\"")}}));
  set_startup_enabled(false);
  EXPECT_EQ(run_values(), (std::map<std::wstring, RegValue>{}));
  EXPECT_EQ(m_log.text(), "");
}

}  // namespace
}  // namespace zarvo

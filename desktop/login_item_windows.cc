// Windows: a value under the current user's Run key, which the shell reads at
// each login.
#include <windows.h>

#include <fmt/format.h>

#include <stdexcept>
#include <string>

#include "desktop/exe_path.h"
#include "desktop/login_item.h"
#include "desktop/login_item_texts.h"
#include "common/windows_text.h"

namespace zarvo {
namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::string_view kRunKeyShown =
    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class OpenKey {
 public:
  explicit OpenKey(HKEY key) : m_key(key) {}
  ~OpenKey() { RegCloseKey(m_key); }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  HKEY get() const { return m_key; }

 private:
  HKEY m_key;
};

class RunValue final : public LoginItem {
 public:
  explicit RunValue(const std::filesystem::path& exe_path)
      : m_name(to_wide(RUN_VALUE_NAME)),
        m_data(to_wide(run_value_data(to_utf8(exe_path.native())))) {}

  void set_enabled(bool enabled) override {
    // The key belongs to the shell: a missing one is a broken profile, which
    // a new key would not mend.
    HKEY key = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
    if (status != ERROR_SUCCESS) {
      throw failure("cannot open", kRunKeyShown, status);
    }
    const OpenKey open(key);
    const std::string value_shown = fmt::format("{}\\{}", kRunKeyShown, RUN_VALUE_NAME);
    if (enabled) {
      // REG_SZ data is counted in bytes and includes the terminating null.
      const DWORD size = static_cast<DWORD>((m_data.size() + 1) * sizeof(wchar_t));
      status = RegSetValueExW(open.get(), m_name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(m_data.c_str()), size);
      if (status != ERROR_SUCCESS) {
        throw failure("cannot write", value_shown, status);
      }
      return;
    }
    status = RegDeleteValueW(open.get(), m_name.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
      throw failure("cannot delete", value_shown, status);
    }
  }

  // The value is there and its data is the one set_enabled(true) writes
  // (paths compared without regard to letter case, as Windows does).
  bool is_enabled() const override {
    wchar_t data[2048];
    DWORD size = sizeof data;
    const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, kRunKey, m_name.c_str(),
                                        RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND,
                                        nullptr, data, &size);
    if (status == ERROR_FILE_NOT_FOUND || status == ERROR_MORE_DATA) {
      return false;  // none, or longer than any path of ours
    }
    if (status != ERROR_SUCCESS) {
      throw failure("cannot read", fmt::format("{}\\{}", kRunKeyShown, RUN_VALUE_NAME), status);
    }
    return _wcsicmp(data, m_data.c_str()) == 0;
  }

 private:
  static std::runtime_error failure(std::string_view what, std::string_view where,
                                    LSTATUS status) {
    return std::runtime_error(
        fmt::format("{} {}: {}", what, where, windows_error_text(static_cast<DWORD>(status))));
  }

  std::wstring m_name;
  std::wstring m_data;
};

}  // namespace

std::unique_ptr<LoginItem> make_windows_login_item(const std::filesystem::path& exe_path) {
  return std::make_unique<RunValue>(exe_path);
}

std::unique_ptr<LoginItem> make_login_item() { return make_windows_login_item(get_exe_path()); }

}  // namespace zarvo

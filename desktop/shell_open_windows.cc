#include "desktop/shell_open_windows.h"

#include <objbase.h>
#include <shellapi.h>
#include <windows.h>

#include "common/windows_text.h"

namespace zarvo {
namespace {

// Shell extensions that carry out a verb may be COM objects, so the calling
// thread needs an apartment for the duration of the call. A thread that
// already has one of another kind keeps it.
class ComApartment {
 public:
  ComApartment()
      : m_result(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(m_result)) {
      CoUninitialize();
    }
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT m_result;
};

}  // namespace

std::optional<std::string> shell_open(const std::string& target, const wchar_t* verb) {
  const std::wstring wide_target = to_wide(target);
  const ComApartment apartment;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // No dialog: the caller is a server thread nobody watches. No asynchronous
  // hand-off either, since the apartment ends when this call returns.
  info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  info.lpVerb = verb;
  info.lpFile = wide_target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&info)) {
    return "cannot open " + target + ": " + windows_error_text(GetLastError());
  }
  return std::nullopt;
}

}  // namespace zarvo

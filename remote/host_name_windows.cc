#include <windows.h>

#include <string>

#include "common/windows_text.h"
#include "remote/remote_labels.h"

namespace zarvo {

// The DNS host name, as `hostname` shows it, rather than the NetBIOS name of
// at most 15 upper-case letters.
std::string local_host_name() {
  wchar_t name[256] = {};
  DWORD size = static_cast<DWORD>(std::size(name));
  if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size) || size == 0) {
    return "localhost";
  }
  return to_utf8(std::wstring_view(name, size));
}

}  // namespace zarvo

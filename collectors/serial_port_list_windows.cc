// The COM ports of a Windows computer, as the registry's SERIALCOMM key
// lists them: each value's name is the device, its data the port's name.
#include <windows.h>

#include <algorithm>

#include "collectors/serial_port_list.h"
#include "common/windows_text.h"

namespace zarvo {

std::vector<SerialPortEntry> list_serial_ports() {
  std::vector<SerialPortEntry> ports;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return ports;  // no serial ports have been seen on this computer
  }
  for (DWORD index = 0;; ++index) {
    wchar_t name[512];
    DWORD name_length = static_cast<DWORD>(std::size(name));
    wchar_t data[256];
    DWORD data_size = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegEnumValueW(key, index, name, &name_length, nullptr, &type,
                                         reinterpret_cast<BYTE*>(data), &data_size);
    if (status == ERROR_NO_MORE_ITEMS) {
      break;
    }
    if (status != ERROR_SUCCESS || type != REG_SZ) {
      continue;  // a value too long or of another kind is no port of ours
    }
    data[data_size / sizeof(wchar_t)] = L'\0';
    const std::string port = to_utf8(std::wstring(data));
    const std::string device = to_utf8(std::wstring(name, name_length));
    ports.push_back({port, device, device, true});
  }
  RegCloseKey(key);
  std::ranges::sort(ports, {}, &SerialPortEntry::path);
  return ports;
}

bool serial_port_exists(const std::string& name) {
  wchar_t target[1024];
  return !name.empty() &&
         QueryDosDeviceW(to_wide(name).c_str(), target, static_cast<DWORD>(std::size(target))) != 0;
}

}  // namespace zarvo

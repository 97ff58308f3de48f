// The host snapshot of Windows: the processors' times from
// NtQuerySystemInformation, interfaces from the IP Helper, drives from the
// volume calls and processes from a Tool Help snapshot. Windows has no load
// average, no per-disk counters without administrator rights, no sensors
// for programs: those groups stay empty.
//
// The socket headers first: the IP Helper declares GetIfTable2 only after them.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <windows.h>
#include <iphlpapi.h>
#include <psapi.h>
#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>
// clang-format on

#include <map>
#include <memory>
#include <stdexcept>

#include "collectors/host_snapshot.h"
#include "common/windows_text.h"

namespace zarvo {

namespace {

constexpr double kSecondsPer100ns = 1e-7;
constexpr ULONG kSystemProcessorPerformanceInformation = 8;
constexpr ULONG kProcessCommandLineInformation = 60;
// Seconds between 1601-01-01 (FILETIME's start) and 1970-01-01.
constexpr double kFiletimeToUnix = 11644473600.0;

// The kernel fills an array of these, one for each processor, so the order and types of the fields
// must stay as they are, including those not read here. The size matters too: 44 bytes of fields
// are padded to 48, and cores() derives the number of entries from it.
struct ProcessorTimes {
  LARGE_INTEGER idle, kernel, user, dpc, interrupt;
  ULONG interrupt_count;
};

using NtQuerySystemInformationFn = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
using NtQueryInformationProcessFn = LONG(WINAPI*)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// Finds the function at run time and returns null when it is missing, which callers must test.
// ntdll is loaded in every Windows process, so there is nothing to load or free. Nothing checks
// that Function matches the real signature.
template <typename Function>
Function ntdll_function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), name)));
}

double seconds_of(const FILETIME& time) {
  return static_cast<double>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                             time.dwLowDateTime) *
         kSecondsPer100ns;
}

// unique_ptr calls this only for a handle that is not null, so a failed OpenProcess needs no
// special case.
struct HandleCloser {
  void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

// Throws on a missing function or a status other than zero, since a snapshot without processor
// times is of no use for shares; the other readers here return what they could get.
std::vector<CoreTimes> cores() {
  static const auto query =
      ntdll_function<NtQuerySystemInformationFn>("NtQuerySystemInformation");
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  std::vector<ProcessorTimes> times(info.dwNumberOfProcessors);
  ULONG size = 0;
  if (query == nullptr ||
      query(kSystemProcessorPerformanceInformation, times.data(),
            static_cast<ULONG>(times.size() * sizeof(ProcessorTimes)), &size) != 0) {
    throw std::runtime_error("cannot read the processors' times");
  }
  // Keeps only the entries that were written: 384 bytes at 48 each are 8 processors.
  times.resize(size / sizeof(ProcessorTimes));
  std::vector<CoreTimes> cores;
  // With 90 s of kernel time and 70 s of idle time, system is 20 s. Without the subtraction the
  // idle time would be counted twice.
  for (const ProcessorTimes& core : times) {
    // The kernel time includes the idle time.
    cores.push_back(CoreTimes{
        .user = static_cast<double>(core.user.QuadPart) * kSecondsPer100ns,
        .system = static_cast<double>(core.kernel.QuadPart - core.idle.QuadPart) * kSecondsPer100ns,
        .idle = static_cast<double>(core.idle.QuadPart) * kSecondsPer100ns});
  }
  return cores;
}

std::vector<InterfaceCounters> interfaces() {
  std::vector<InterfaceCounters> list;
  MIB_IF_TABLE2* raw = nullptr;
  // The table is allocated by the call and has to be released with FreeMibTable, which happens
  // after the last row is used.
  if (::GetIfTable2(&raw) != NO_ERROR) {
    return list;
  }
  for (ULONG i = 0; i < raw->NumEntries; ++i) {
    const MIB_IF_ROW2& row = raw->Table[i];
    if (row.InterfaceAndOperStatusFlags.FilterInterface) {
      continue;  // the filter layers repeat their interface's counts
    }
    list.push_back(InterfaceCounters{.name = to_utf8(row.Alias),
                                     .loopback = row.Type == IF_TYPE_SOFTWARE_LOOPBACK,
                                     .rx_bytes = row.InOctets,
                                     .tx_bytes = row.OutOctets});
  }
  ::FreeMibTable(raw);
  return list;
}

std::vector<FilesystemSpace> filesystems() {
  std::vector<FilesystemSpace> list;
  std::wstring drives(512, L'\0');
  // The result is a run of texts, each ended by a NUL, such as "C:\" and "D:\". At most 26 drives
  // of 4 characters make 104, well within 512. A failed call returns 0, which leaves the string
  // empty and skips the loop.
  drives.resize(::GetLogicalDriveStringsW(static_cast<DWORD>(drives.size()), drives.data()));
  for (size_t start = 0; start < drives.size();) {
    const std::wstring root = drives.c_str() + start;
    // Moves on by the text and its NUL, from 0 to 4 for "C:\". It must stay ahead of the continue
    // statements, or a skipped drive would be looked at forever.
    start += root.size() + 1;
    const UINT kind = ::GetDriveTypeW(root.c_str());
    // Optical drives, RAM disks and roots of unknown kind are left out.
    if (root.empty() || (kind != DRIVE_FIXED && kind != DRIVE_REMOVABLE && kind != DRIVE_REMOTE)) {
      continue;
    }
    wchar_t type[MAX_PATH + 1] = {};
    // The order of the arguments in the call below matters: space available to the calling user,
    // then total size, then free space. Quotas can make the first smaller than the last.
    ULARGE_INTEGER avail{}, size{}, free{};
    if (!::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, type,
                                 MAX_PATH + 1) ||
        !::GetDiskFreeSpaceExW(root.c_str(), &avail, &size, &free)) {
      continue;  // no medium in the drive
    }
    list.push_back(FilesystemSpace{.mount = to_utf8(root),
                                   .type = to_utf8(type),
                                   .device = to_utf8(root.substr(0, 2)),
                                   .size_bytes = size.QuadPart,
                                   .free_bytes = free.QuadPart,
                                   .avail_bytes = avail.QuadPart});
  }
  return list;
}

// Each part is asked for separately, so a failed call leaves only its own field unset.
SystemName system_name() {
  SystemName name{.sysname = "Windows"};
  wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
  if (::GetComputerNameW(computer, &length)) {
    name.nodename = to_utf8(computer);
  }
  OSVERSIONINFOW version{.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW)};
  // RtlGetVersion gives the true version, while the documented GetVersionEx answers according to
  // the program's manifest.
  if (const auto get_version = ntdll_function<RtlGetVersionFn>("RtlGetVersion");
      get_version != nullptr && get_version(&version) == 0) {
    name.release = std::to_string(version.dwMajorVersion) + "." +
                   std::to_string(version.dwMinorVersion) + "." +
                   std::to_string(version.dwBuildNumber);
  }
  SYSTEM_INFO info{};
  ::GetNativeSystemInfo(&info);
  // The native call describes the machine even when a 32-bit program runs on a 64-bit system,
  // where GetSystemInfo would describe the emulated processor.
  name.machine = info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_ARM64 ? "arm64"
                 : info.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? "x86_64"
                                                                                : "x86";
  return name;
}

// The account that runs a process, "DOMAIN\user"; names are cached by SID.
std::string process_user(HANDLE process, std::map<std::string, std::string>& names) {
  HANDLE raw_token = nullptr;
  // An empty name from here is not cached, so the next snapshot tries this process again.
  if (!::OpenProcessToken(process, TOKEN_QUERY, &raw_token)) {
    return "";
  }
  // Owns the token from here on, so each return below closes it.
  const Handle token(raw_token);
  // Holds the TOKEN_USER and, behind it, the SID it points to. A SID takes at most 68 bytes, so
  // 256 are enough. sid is valid only as long as this buffer.
  alignas(TOKEN_USER) unsigned char buffer[256];
  DWORD size = 0;
  if (!::GetTokenInformation(raw_token, TokenUser, buffer, sizeof(buffer), &size)) {
    return "";
  }
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
  // The raw bytes of the SID are the key. The length is passed because they can contain zeros,
  // which would otherwise cut the key short.
  const std::string key(static_cast<const char*>(sid), ::GetLengthSid(sid));
  if (const auto known = names.find(key); known != names.end()) {
    return known->second;
  }
  wchar_t user[256] = {}, domain[256] = {};
  DWORD user_size = 256, domain_size = 256;
  SID_NAME_USE use{};
  std::string name;
  // The lookup may have to ask a domain controller, which is what the cache saves. A failed lookup
  // is cached too, as an empty name, and is not repeated.
  if (::LookupAccountSidW(nullptr, sid, user, &user_size, domain, &domain_size, &use)) {
    name = domain_size > 0 ? to_utf8(domain) + "\\" + to_utf8(user) : to_utf8(user);
  }
  return names.emplace(key, name).first->second;
}

// Only the cache of account names lasts from one call to the next. processes() changes it without
// a lock, so snapshots with processes must not overlap.
class WindowsHostSnapshot : public HostSnapshotSource {
 public:
  std::vector<InterfaceCounters> interface_counters() override { return interfaces(); }

  HostSnapshot snapshot(WithProcesses with_processes) override {
    HostSnapshot snapshot;
    // Milliseconds since the system started, unaffected by changes to the clock; boot_time below
    // relies on this starting point.
    snapshot.monotonic_seconds = static_cast<double>(::GetTickCount64()) / 1000;
    FILETIME now{};
    ::GetSystemTimePreciseAsFileTime(&now);
    // FILETIME counts from 1601: 13344473600 seconds less the offset are 1700000000 in Unix time.
    snapshot.unix_seconds = seconds_of(now) - kFiletimeToUnix;
    // Worked out anew each time: at 1700000000 with 3600 seconds of uptime it is 1699996400.
    // Setting the clock moves it, and small differences between snapshots are normal.
    snapshot.boot_time = snapshot.unix_seconds - snapshot.monotonic_seconds;
    snapshot.cores = cores();
    snapshot.cpu_modes = CpuModes::user_system_idle;
    // dwLength must be set before the call, which fails without it.
    MEMORYSTATUSEX memory{.dwLength = sizeof(MEMORYSTATUSEX)};
    if (::GlobalMemoryStatusEx(&memory)) {
      snapshot.memory.total = memory.ullTotalPhys;
      snapshot.memory.available = memory.ullAvailPhys;
    }
    snapshot.interfaces = interfaces();
    snapshot.filesystems = filesystems();
    snapshot.system_name = system_name();
    if (with_processes == WithProcesses::yes) {
      snapshot.processes = processes();
      snapshot.processes_taken = true;
    }
    return snapshot;
  }

  // Returns an empty list whenever a step fails: the process has ended, may not be opened, or its
  // command line cannot be read.
  std::vector<std::string> command_arguments(int64_t pid) override {
    static const auto query =
        ntdll_function<NtQueryInformationProcessFn>("NtQueryInformationProcess");
    std::vector<std::string> arguments;
    const Handle process(
        ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    if (!process || query == nullptr) {
      return arguments;
    }
    // A UNICODE_STRING followed by its text.
    std::vector<unsigned char> buffer(64 * 1024);
    ULONG size = 0;
    if (query(process.get(), kProcessCommandLineInformation, buffer.data(),
              static_cast<ULONG>(buffer.size()), &size) != 0) {
      return arguments;
    }
    // The Buffer pointer inside the structure leads into the vector, which therefore has to live
    // until text is built. Length is in bytes, so 20 of them are 10 characters.
    const auto* line = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
    const std::wstring text(line->Buffer, line->Length / sizeof(wchar_t));
    int count = 0;
    // Splits by the usual Windows quoting rules. On failure the result is null and the loop is
    // skipped. Pointers and texts are one block, released by a single LocalFree after the texts
    // are converted.
    wchar_t** const split = ::CommandLineToArgvW(text.c_str(), &count);
    for (int i = 0; split != nullptr && i < count; ++i) {
      arguments.push_back(to_utf8(split[i]));
    }
    ::LocalFree(split);
    return arguments;
  }

 private:
  // The Tool Help list supplies pid and name for each process; everything else needs a handle to
  // the process. One that cannot be opened is still listed, with the other figures left unset.
  std::vector<ProcessCounters> processes() {
    std::vector<ProcessCounters> list;
    const Handle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.get() == INVALID_HANDLE_VALUE) {
      return list;
    }
    // dwSize must be set, or Process32FirstW fails and the list stays empty.
    PROCESSENTRY32W entry{.dwSize = sizeof(PROCESSENTRY32W)};
    for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
         more = ::Process32NextW(snapshot.get(), &entry)) {
      ProcessCounters process{.pid = entry.th32ProcessID, .name = to_utf8(entry.szExeFile)};
      const Handle handle(
          ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
      if (handle) {
        FILETIME created{}, exited{}, kernel{}, user{};
        // The call requires all four times, though only kernel and user time are used; their sum
        // is the processor time.
        if (::GetProcessTimes(handle.get(), &created, &exited, &kernel, &user)) {
          process.cpu_seconds = seconds_of(kernel) + seconds_of(user);
        }
        PROCESS_MEMORY_COUNTERS memory{};
        if (::GetProcessMemoryInfo(handle.get(), &memory, sizeof(memory))) {
          process.rss_bytes = memory.WorkingSetSize;
        }
        // All of the process's file and device I/O: Windows does not keep
        // its storage I/O apart.
        IO_COUNTERS io{};
        if (::GetProcessIoCounters(handle.get(), &io)) {
          process.read_bytes = io.ReadTransferCount;
          process.write_bytes = io.WriteTransferCount;
        }
        process.user = process_user(handle.get(), m_user_names);
      }
      list.push_back(std::move(process));
    }
    return list;
  }

  // From the bytes of a SID to the account's name, filled by process_user. Entries stay for the
  // life of the object, so a renamed account keeps its old name.
  std::map<std::string, std::string> m_user_names;
};

}  // namespace

HostSnapshotSource& platform_host_snapshot() {
  // Made on the first call and never deleted, so the reference stays usable until the process
  // ends.
  static WindowsHostSnapshot* const source = new WindowsHostSnapshot();
  return *source;
}

}  // namespace zarvo

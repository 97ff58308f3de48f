// The program's data folder, where it keeps what it records (the history
// database). One file per platform (data_folder_xdg.cc, _windows.cc,
// _macos.cc), chosen by CMake.
#pragma once

#include <filesystem>

namespace zarvo {

// The history database's file name inside the data folder, the anomaly
// detector's saved state and what the remote write receiver has had beside it.
inline constexpr const char* kHistoryFileName = "history.sqlite3";
inline constexpr const char* kAnomalyStateFileName = "anomaly-state.json";
inline constexpr const char* kRemoteWriteRecordFileName = "remote-write.json";

// The data folder for the running platform, from the environment as it is at
// each call: $XDG_DATA_HOME/zarvo-desktop (an absolute $XDG_DATA_HOME, else
// ~/.local/share) on XDG desktops, %LOCALAPPDATA%\ZarvoDesktop on Windows,
// ~/Library/Application Support/ZarvoDesktop on macOS. Creates nothing.
std::filesystem::path get_data_folder();

}  // namespace zarvo

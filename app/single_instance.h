// One instance per user: a start either becomes the instance, holding the
// lock file in the data folder (desktop/instance_lock.h), or finds the one
// that runs and, unless it is headless itself, asks it to show its dashboard.
//
// What counts as "the same settings": the user's data folder. Every start of
// a user, whichever --config file it reads, saves to the one persistent
// settings file and records into the one history in that folder, so a second
// start with any --config meets the first. Another HOME (or XDG_DATA_HOME, or
// LOCALAPPDATA) is another instance.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/instance_lock.h"

namespace zarvo {

// How long a start waits for a holder that has taken the lock but does not
// answer yet (it may be starting), or for one that is ending to let go.
inline constexpr std::chrono::seconds kRunningInstanceWait{5};

// This start holds `lock`, or another instance answers on `running_port`
// (not 0), or neither: the lock file could not be used (`unguarded` says why),
// and this start runs without the guard rather than not at all.
struct InstanceClaim {
  std::unique_ptr<InstanceLock> lock;
  uint16_t running_port = 0;
  std::string unguarded;
};

enum class ShowRunning { yes, no };

// Takes the lock at `lock_path`, or finds the live instance that holds it:
// one that answers on the port it recorded, asked POST /api/show (its window
// to the front, or the browser) with ShowRunning::yes, else only whether it
// samples. Throws std::runtime_error when its holder does not answer within
// `wait`.
InstanceClaim claim_instance(const std::filesystem::path& lock_path, ShowRunning show,
                             std::chrono::milliseconds wait = kRunningInstanceWait);

// The status of the dashboard's answer to a body-less `method` `target` on
// 127.0.0.1:`port`; nullopt when none came whole within `limit`.
std::optional<int> ask_dashboard(uint16_t port, std::string_view method, std::string_view target,
                                 std::chrono::milliseconds limit);

}  // namespace zarvo

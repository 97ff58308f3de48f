#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "desktop/process_launch.h"

extern char** environ;

namespace zarvo {

std::optional<std::string> launch_detached(const std::string& program,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  pid_t pid = 0;
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    return "cannot start " + program + ": " + std::strerror(error);
  }
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

}  // namespace zarvo

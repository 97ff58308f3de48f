#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>

#include "desktop/process_launch.h"

extern char** environ;

namespace zarvo {
namespace {

// The spawn's file actions: the child keeps standard input, output and error
// and nothing else of ours. A socket or file that is not close-on-exec would
// otherwise live on in a file manager long after the agent closed it.
class StandardDescriptorsOnly {
 public:
  StandardDescriptorsOnly() : m_init_error(posix_spawn_file_actions_init(&m_actions)) {
    // Extensions of glibc and of macOS; elsewhere the descriptors' own
    // close-on-exec flag is the only defence.
#if defined(__GLIBC__)
    if (m_init_error == 0) {
      m_error = posix_spawn_file_actions_addclosefrom_np(&m_actions, 3);
    }
#elif defined(__APPLE__)
    // macOS closes every descriptor that the actions do not pass on.
    if (m_init_error == 0) {
      m_attributes_error = posix_spawnattr_init(&m_attributes);
      m_error = m_attributes_error != 0
                    ? m_attributes_error
                    : posix_spawnattr_setflags(&m_attributes, POSIX_SPAWN_CLOEXEC_DEFAULT);
      for (int fd = 0; fd <= 2 && m_error == 0; ++fd) {
        m_error = posix_spawn_file_actions_addinherit_np(&m_actions, fd);
      }
    }
#endif
  }
  ~StandardDescriptorsOnly() {
    if (m_init_error == 0) {
      posix_spawn_file_actions_destroy(&m_actions);
    }
#if defined(__APPLE__)
    if (m_init_error == 0 && m_attributes_error == 0) {
      posix_spawnattr_destroy(&m_attributes);
    }
#endif
  }
  StandardDescriptorsOnly(const StandardDescriptorsOnly&) = delete;
  StandardDescriptorsOnly& operator=(const StandardDescriptorsOnly&) = delete;

  // 0, or the errno of the failed set-up.
  int error() const { return m_init_error != 0 ? m_init_error : m_error; }
  const posix_spawn_file_actions_t* get() const { return &m_actions; }
  // The spawn's attributes; nullptr for the defaults.
  const posix_spawnattr_t* attributes() const {
#if defined(__APPLE__)
    return &m_attributes;
#else
    return nullptr;
#endif
  }

 private:
  posix_spawn_file_actions_t m_actions{};
  int m_init_error = 0;
  int m_error = 0;
#if defined(__APPLE__)
  posix_spawnattr_t m_attributes{};
  int m_attributes_error = 0;
#endif
};

}  // namespace

std::optional<std::string> launch_detached(const std::string& program,
                                           const std::vector<std::string>& args) {
  std::vector<std::string> storage{program};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : storage) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);

  const StandardDescriptorsOnly actions;
  int error = actions.error();
  pid_t pid = 0;
  if (error == 0) {
    error = posix_spawnp(&pid, program.c_str(), actions.get(), actions.attributes(), argv.data(),
                         environ);
  }
  if (error != 0) {
    return "cannot start " + program + ": " + std::strerror(error);
  }
  // Reaped, so that no zombie is left behind; never waited for by the caller.
  std::thread([pid] { waitpid(pid, nullptr, 0); }).detach();
  return std::nullopt;
}

}  // namespace zarvo

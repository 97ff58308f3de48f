#include "app/signal_watcher.h"

#include <semaphore.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

namespace zarvo {

namespace {

sem_t g_signal_posted;
struct sigaction g_former_int;
struct sigaction g_former_term;

extern "C" void on_shutdown(int /*signal_number*/) {
  const int saved_errno = errno;
  sem_post(&g_signal_posted);
  errno = saved_errno;
}

void install(int signal_number, struct sigaction* former) {
  struct sigaction action {};
  action.sa_handler = on_shutdown;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, former);
}

}  // namespace

SignalWatcher::SignalWatcher(std::function<void()> on_signal) : m_on_signal(std::move(on_signal)) {
  if (sem_init(&g_signal_posted, 0, 0) != 0) {
    throw std::runtime_error("cannot create the signal semaphore");
  }
  m_thread = std::thread([this] { watch(); });
  install(SIGINT, &g_former_int);
  install(SIGTERM, &g_former_term);
}

SignalWatcher::~SignalWatcher() {
  sigaction(SIGTERM, &g_former_term, nullptr);
  sigaction(SIGINT, &g_former_int, nullptr);
  m_closing = true;
  sem_post(&g_signal_posted);
  m_thread.join();
  sem_destroy(&g_signal_posted);
}

void SignalWatcher::watch() {
  while (true) {
    while (sem_wait(&g_signal_posted) != 0 && errno == EINTR) {
    }
    if (m_closing) {
      return;
    }
    m_on_signal();
  }
}

}  // namespace zarvo

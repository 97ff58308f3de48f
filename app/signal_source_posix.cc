// POSIX: SIGINT and SIGTERM, through a semaphore, whose post is
// async-signal-safe.
#include <semaphore.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>

#include "app/signal_source.h"

namespace zarvo::signal_source {
namespace {

sem_t g_signal_posted;
struct sigaction g_former_int;
struct sigaction g_former_term;

extern "C" void on_shutdown(int /*signal_number*/) {
  // sem_post may change errno, and the interrupted code may be about to read its own value.
  const int saved_errno = errno;
  sem_post(&g_signal_posted);
  errno = saved_errno;
}

void take(int signal_number, struct sigaction* former) {
  struct sigaction action {};
  action.sa_handler = on_shutdown;
  sigemptyset(&action.sa_mask);
  // System calls that can be restarted resume after the handler instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  sigaction(signal_number, &action, former);
}

}  // namespace

void open() {
  // The count starts at 0, so the first wait blocks until something posts.
  if (sem_init(&g_signal_posted, 0, 0) != 0) {
    throw std::runtime_error("cannot create the signal semaphore");
  }
}

void install() {
  take(SIGINT, &g_former_int);
  take(SIGTERM, &g_former_term);
}

void wait() {
  // A handler run on this thread can interrupt the wait with EINTR before a post is taken, so wait
  // again.
  while (sem_wait(&g_signal_posted) != 0 && errno == EINTR) {
  }
}

void post() { sem_post(&g_signal_posted); }

void restore() {
  sigaction(SIGTERM, &g_former_term, nullptr);
  sigaction(SIGINT, &g_former_int, nullptr);
}

void close() { sem_destroy(&g_signal_posted); }

}  // namespace zarvo::signal_source

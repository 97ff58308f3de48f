// POSIX: SIGINT and SIGTERM, through a pipe, whose write is async-signal-safe.
// (A pipe rather than an unnamed semaphore: macOS has none, sem_init fails
// there.) Each post is one byte in the pipe; the wait takes one.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>

#include "app/signal_source.h"
#include "common/close_on_exec.h"

namespace zarvo::signal_source {
namespace {

int g_read_end = -1;
int g_write_end = -1;
struct sigaction g_former_int;
struct sigaction g_former_term;

void write_post() {
  const char post = 1;
  // Non-blocking: with the pipe full the watcher has posts enough to wake.
  while (::write(g_write_end, &post, 1) < 0 && errno == EINTR) {
  }
}

extern "C" void on_shutdown(int /*signal_number*/) {
  const int saved_errno = errno;
  write_post();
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
  int ends[2];
  if (::pipe(ends) != 0) {
    throw std::runtime_error(std::string("cannot create the signal pipe: ") + std::strerror(errno));
  }
  g_read_end = ends[0];
  g_write_end = ends[1];
  set_close_on_exec(g_read_end);
  set_close_on_exec(g_write_end);
  ::fcntl(g_write_end, F_SETFL, ::fcntl(g_write_end, F_GETFL) | O_NONBLOCK);
}

void install() {
  take(SIGINT, &g_former_int);
  take(SIGTERM, &g_former_term);
}

void wait() {
  char post = 0;
  while (::read(g_read_end, &post, 1) < 0 && errno == EINTR) {
  }
}

void post() { write_post(); }

void restore() {
  sigaction(SIGTERM, &g_former_term, nullptr);
  sigaction(SIGINT, &g_former_int, nullptr);
}

void close() {
  ::close(g_read_end);
  ::close(g_write_end);
  g_read_end = -1;
  g_write_end = -1;
}

}  // namespace zarvo::signal_source

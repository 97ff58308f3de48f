/*
 * Implements the semaphore on an unnamed POSIX sem_t, its count starting at 0 and shared between
 * the threads of this process only.
 */
#include <semaphore.h>

#include <cerrno>
#include <system_error>

#include "common/semaphore.h"

namespace zarvo {

struct Semaphore::State {
  sem_t semaphore;
};

Semaphore::Semaphore() : m_state(std::make_unique<State>()) {
  if (sem_init(&m_state->semaphore, 0, 0) != 0) {
    throw std::system_error(errno, std::system_category(), "cannot create a semaphore");
  }
}

Semaphore::~Semaphore() { sem_destroy(&m_state->semaphore); }

void Semaphore::release() { sem_post(&m_state->semaphore); }

void Semaphore::acquire() {
  // Returning after an interrupted wait would let the caller go on without a matching release().
  while (sem_wait(&m_state->semaphore) != 0) {
    // EINTR: a signal came first; nothing was taken
  }
}

}  // namespace zarvo

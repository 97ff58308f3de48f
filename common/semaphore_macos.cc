/*
 * Implements the semaphore on a dispatch semaphore, which keeps the count and the waiting threads
 * itself.
 */
#include <dispatch/dispatch.h>

#include <system_error>

#include "common/semaphore.h"

namespace zarvo {

struct Semaphore::State {
  dispatch_semaphore_t semaphore;
};

Semaphore::Semaphore() : m_state(std::make_unique<State>()) {
  // libdispatch aborts when a semaphore is destroyed with its count below the starting value; with
  // 0, leftover signals are allowed.
  m_state->semaphore = dispatch_semaphore_create(0);
  if (m_state->semaphore == nullptr) {
    throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                            "cannot create a semaphore");
  }
}

Semaphore::~Semaphore() { dispatch_release(m_state->semaphore); }

void Semaphore::release() { dispatch_semaphore_signal(m_state->semaphore); }

void Semaphore::acquire() { dispatch_semaphore_wait(m_state->semaphore, DISPATCH_TIME_FOREVER); }

}  // namespace zarvo

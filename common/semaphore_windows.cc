/*
 * Implements the counting semaphore over a Win32 semaphore object, whose handle is held from the
 * constructor to the destructor.
 */
#include <windows.h>

#include <climits>
#include <system_error>

#include "common/semaphore.h"

namespace zarvo {

struct Semaphore::State {
  HANDLE semaphore;
};

Semaphore::Semaphore() : m_state(std::make_unique<State>()) {
  // The count starts at zero, so acquire waits until something is released; LONG_MAX is the
  // highest maximum a Win32 semaphore can have.
  m_state->semaphore = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
  if (m_state->semaphore == nullptr) {
    throw std::system_error(static_cast<int>(GetLastError()), std::system_category(),
                            "cannot create a semaphore");
  }
}

Semaphore::~Semaphore() { CloseHandle(m_state->semaphore); }

void Semaphore::release() { ReleaseSemaphore(m_state->semaphore, 1, nullptr); }

void Semaphore::acquire() { WaitForSingleObject(m_state->semaphore, INFINITE); }

}  // namespace zarvo

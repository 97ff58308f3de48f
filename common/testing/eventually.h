// For tests of threads: polls a condition until it holds or a limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace zarvo::testing {

// Returns whether `predicate` held within `limit`, testing every 2 ms.
template <typename Predicate>
bool eventually(Predicate predicate,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return predicate();
}

}  // namespace zarvo::testing

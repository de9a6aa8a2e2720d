#pragma once

// How long a test waits for something another thread or process does
// before it counts the wait as a hang, and the loop that waits.

#include <chrono>
#include <thread>

namespace dovra::test {

// Far longer than anything a passing test waits for.
inline constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(10);

// Asks `done` about every millisecond until it holds or `patience` passes,
// on the calling thread, and returns its last answer.
template <class Condition>
bool waitUntil(Condition done, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace dovra::test

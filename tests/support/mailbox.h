#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>

#include "tests/support/patience.h"

namespace dovra::test {

// Values put on one thread and taken on another, oldest first. Any thread
// may call any member.
template <class T>
class Mailbox {
 public:
  explicit Mailbox(std::chrono::milliseconds patience = kPatience) : patience_(patience) {}

  // Notifies under the lock, so a taker may destroy the mailbox as soon as
  // it has its value.
  void put(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    arrived_.notify_all();
  }

  // The oldest value, or nothing if none arrives within the patience.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, patience_, [this] { return !items_.empty(); })) {
      return std::nullopt;
    }
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  const std::chrono::milliseconds patience_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<T> items_;
};

}  // namespace dovra::test

#pragma once

// Records what a receiver reports, in order, from its queue's thread, and
// lets a test wait for it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "receiver/receiver.h"
#include "tests/support/patience.h"

namespace dovra::test {

class Recorder {
 public:
  // Installs itself as `receiver`'s callbacks. Call before start().
  void attach(Receiver& receiver) {
    receiver.report = [this](const std::string& status) { add("status " + status); };
    receiver.received = [this](const std::string& count, const std::string& last) {
      add("count " + count);
      add("last " + last);
    };
  }

  // Waits until at least `count` events have arrived (or `limit` passes)
  // and returns all of them.
  std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds limit = kPatience) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    return events_;
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  // Notifies under the lock: a test may destroy the recorder as soon as
  // waitFor() has what it needs, which must not race with this thread still
  // touching the condition variable.
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace dovra::test

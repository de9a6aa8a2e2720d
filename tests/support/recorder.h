#pragma once

// Records what a receiver reports, in order, from its queue's thread, and
// lets a test wait for it: "status ready", "count 3" ("count none" when it
// could not be read), "last 2025-01-31T23:30:05.123Z" ("last none").

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "link/timestamp.h"
#include "receiver/receiver.h"
#include "tests/support/patience.h"

namespace dovra::test {

class Recorder {
 public:
  // Installs itself as `receiver`'s callbacks. Call before start().
  void attach(Receiver& receiver) {
    receiver.report = [this](ReceiverState state) { add(std::string("status ") + name(state)); };
    receiver.received = [this](const ReceiverCounts& counts) {
      add("count " + (counts.samples ? std::to_string(*counts.samples) : std::string("none")));
      add("last " +
          (counts.lastReceipt ? ISO8601::string(*counts.lastReceipt) : std::string("none")));
    };
  }

  static const char* name(ReceiverState state) {
    switch (state) {
      case ReceiverState::ready:
        return "ready";
      case ReceiverState::waiting:
        return "waiting";
      case ReceiverState::failed:
        return "failed";
      case ReceiverState::connected:
        return "connected";
      case ReceiverState::writeFailed:
        return "writeFailed";
    }
    return "?";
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

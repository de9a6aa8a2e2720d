#pragma once

#include <chrono>
#include <functional>

class QObject;

namespace dovra {

// Posts `task` to the Qt main thread's event loop and returns at once; tasks
// run there first in, first out. The one place where work crosses from the
// receiver's queue to the user interface. Without an application object the
// task is dropped.
void postToMain(std::function<void()> task);

// A function that, called on any thread, posts its task with postToMain and
// runs it only if `asker` still exists then. Make it on the main thread,
// where `asker` lives and dies.
std::function<void(std::function<void()>)> courier(QObject* asker);

// Lets a long job's progress reports through at most once per `every`, so
// that they do not flood the main thread's event loop. Used on the job's
// own thread, one per job.
class ProgressThrottle {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressThrottle(Clock::duration every = std::chrono::milliseconds(50))
      : every_(every) {}

  // True on the first call, then once `every` has passed since the last true.
  bool due() {
    const Clock::time_point now = Clock::now();
    if (now - told_ < every_) return false;
    told_ = now;
    return true;
  }

 private:
  Clock::duration every_;
  Clock::time_point told_{};
};

}  // namespace dovra

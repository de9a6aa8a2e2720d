#pragma once

// A serial work queue: one dedicated thread runs its tasks one at a time, in
// the order they were posted. Delayed tasks run on the same thread.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace dovra {

class Queue {
 public:
  using Task = std::function<void()>;

  // Starts the thread, named after `label` (as far as the system allows).
  explicit Queue(std::string label);
  // Stops the thread; tasks not yet run are dropped without running. Waits
  // for a running task to end, unless called from the queue's own thread
  // (then the thread winds down by itself once that task returns).
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const;

  // Never waits. Safe from any thread. A task must not throw: an exception
  // escaping it ends the process.
  void post(Task task);
  // Runs `task` once `delay` has passed on the monotonic clock. There is no
  // way to withdraw it: a task that must become harmless checks for itself.
  void after(std::chrono::steady_clock::duration delay, Task task);
  // Runs `task` on the queue and returns once it has run, rethrowing what
  // the task threw. Must not be called from the queue's own thread (it would
  // wait for itself): std::logic_error.
  void sync(Task task);

  // True when called from the queue's own thread.
  bool isCurrent() const;

  struct Impl;
  // For the transport, which runs its sockets on the queue's event loop.
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dovra

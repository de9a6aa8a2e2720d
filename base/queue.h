#pragma once

// A serial work queue on an Executor's pool: its tasks run one at a time, in
// the order they were posted, each on one of the pool's threads. Delayed
// tasks run on the queue too. Many queues share one pool.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/executor.h"

namespace dovra {

class Queue {
 public:
  using Task = std::function<void()>;

  // `executor` must outlive the queue. `label` names the queue in
  // diagnostics.
  Queue(Executor& executor, std::string label);
  // Closes the queue: tasks not yet run are dropped without running (what
  // they hold is released on a pool thread soon after), pending delayed
  // tasks are cancelled, and the sockets started on the queue are closed.
  // Waits for a task that is running to end, unless called from one of the
  // queue's own tasks; then that task simply goes on to its end. Never
  // destroy two queues from each other's tasks.
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  const std::string& label() const;

  // Never waits. Safe from any thread. A task must not throw: an exception
  // escaping it ends the process.
  void post(Task task);
  // Runs `task` once `delay` has passed on the monotonic clock. There is no
  // way to withdraw it but closing the queue: a task that must become
  // harmless checks for itself. A pending delay keeps nothing from exiting.
  void after(std::chrono::steady_clock::duration delay, Task task);
  // Runs `task` on the queue and returns once it has run, rethrowing what
  // the task threw; std::future_error when the queue was closed first. Must
  // not be called from any pool thread, where it could wait for itself or
  // for the thread it holds: std::logic_error.
  void sync(Task task);

  // True within one of the queue's tasks or completions.
  bool isCurrent() const;

  struct Impl;

 private:
  friend struct QueueAccess;
  std::shared_ptr<Impl> impl_;
};

}  // namespace dovra

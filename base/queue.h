#pragma once

// A serial work queue on an Executor's pool: its tasks run one at a time, in
// the order they were posted, each on one of the pool's threads. Delayed
// tasks run on the queue too. Many queues share one pool.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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
  // A delayed task that can be withdrawn; what after() returns. Copies
  // withdraw the same task. It keeps neither the task nor the queue alive.
  class Delay {
   public:
    // Withdraws nothing.
    Delay() = default;
    // Withdraws the task unless it has begun: it never runs, even if it is
    // due already, and what it holds is released on the queue soon after.
    // Call within one of the queue's tasks or completions (checked: the
    // process ends otherwise), so that it cannot race the task. Does nothing
    // once the task ran or was withdrawn, or the queue closed.
    void cancel();

   private:
    friend class Queue;
    struct Pending;
    explicit Delay(std::weak_ptr<Pending> pending) : pending_(std::move(pending)) {}
    std::weak_ptr<Pending> pending_;
  };

  // Runs `task` once `delay` has passed on the monotonic clock, unless the
  // returned Delay withdraws it or the queue closes first. A pending delay
  // keeps nothing from exiting.
  Delay after(std::chrono::steady_clock::duration delay, Task task);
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

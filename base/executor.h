#pragma once

// The one pool of threads that runs every serial queue of a program. The
// program owns it (main, a benchmark, a test fixture) and destroys it last,
// after everything that runs on it: its destructor stops the pool, joins
// every thread, closes every queue still open and then destroys whatever
// work was still pending.

#include <cstdint>
#include <memory>

namespace dovra {

class Executor {
 public:
  // Starts `threads` threads (at least one), named "dovra.pool".
  explicit Executor(unsigned threads = defaultThreads());
  // Stops the pool: a task that is running finishes, nothing else starts.
  // Then joins every thread, closes the queues still open as their own
  // destructors would (their sockets closed, their timers cancelled) and
  // destroys the tasks still pending, with what they hold. Never call it
  // from a pool thread (the process ends: a thread cannot join itself).
  ~Executor();
  Executor(const Executor&) = delete;
  Executor& operator=(const Executor&) = delete;

  unsigned threads() const;

  // The delayed tasks of this pool's queues (Queue::after) that have neither
  // run nor been released: a withdrawn one counts until its timer lets it
  // go. For tests and diagnostics; any thread.
  std::int64_t pendingDelays() const;

  // Two: a batch being stored holds one thread for hundreds of
  // milliseconds while the other serves every other queue. The receiver's
  // work is serial anyway, so more threads would only add wake-ups, each of
  // which costs more than a probe's own work.
  static unsigned defaultThreads();

  // True on a thread of any executor's pool.
  static bool onPoolThread();

  struct Impl;

 private:
  friend struct ExecutorAccess;
  std::shared_ptr<Impl> impl_;
};

}  // namespace dovra

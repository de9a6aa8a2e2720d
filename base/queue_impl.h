#pragma once

// The pool and the strands behind Executor and Queue, shared with the
// transport, which runs its sockets on them. Private to link/: it brings in
// Asio.

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "base/queue.h"

namespace dovra {

// Weak references to what a registry must reach later, if it still lives.
// Entries that expired are dropped as the list grows, so a long-running
// registry keeps about as many as live. No lock of its own.
template <class T>
class WeakList {
 public:
  void add(const std::shared_ptr<T>& item) {
    if (items_.size() >= pruneAt_) {
      std::erase_if(items_, [](const std::weak_ptr<T>& weak) { return weak.expired(); });
      pruneAt_ = std::max<std::size_t>(16, items_.size() * 2);
    }
    items_.push_back(item);
  }
  // Every entry, leaving the list empty.
  std::vector<std::weak_ptr<T>> take() { return std::exchange(items_, {}); }

 private:
  std::vector<std::weak_ptr<T>> items_;
  std::size_t pruneAt_ = 16;
};

struct Executor::Impl {
  // Registers a queue, so that stopping the pool can close it.
  void adopt(const std::shared_ptr<Queue::Impl>& queue);
  // Closes every queue still open; the pool has stopped.
  void closeQueues();

  // Exposes shutdown(), which destroys every handler still pending. Run once
  // the pool has stopped, it frees what those handlers hold (sockets, and
  // through them the queues) instead of keeping it for ever.
  class Context : public asio::io_context {
   public:
    using asio::io_context::shutdown;
  };

  Context context;
  // Set as the pool stops: from then on queues take no more work, which
  // would otherwise sit in the stopped context holding what it captured.
  std::atomic<bool> stopping{false};
  // Delayed tasks not yet run or released, for pendingDelays().
  std::atomic<std::int64_t> delays{0};
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
  std::vector<std::thread> threads;

 private:
  std::mutex queuesMutex_;
  WeakList<Queue::Impl> queues_;
};

struct ExecutorAccess {
  static const std::shared_ptr<Executor::Impl>& of(const Executor& executor) {
    return executor.impl_;
  }
};

// Something started on a queue that holds resources of its own (a socket, a
// timer): told once when the queue closes, on the closing thread, while no
// task of the queue runs. It then lets go of those resources without
// reporting anything.
class QueueBound {
 public:
  virtual void queueClosed() = 0;

 protected:
  ~QueueBound() = default;
};

struct Queue::Impl : std::enable_shared_from_this<Queue::Impl> {
  using Strand = asio::strand<asio::io_context::executor_type>;

  Impl(std::shared_ptr<Executor::Impl> owner, std::string name)
      : pool(std::move(owner)),
        context(pool->context),
        strand(asio::make_strand(pool->context)),
        label(std::move(name)) {}

  // Runs `handler` on the strand unless the queue has closed by then, and
  // says whether it was taken at all: a closed queue takes nothing more.
  template <class Handler>
  bool submit(Handler&& handler) {
    if (closed.load(std::memory_order_acquire) || pool->stopping.load()) return false;
    // Deferred rather than posted: from a pool thread the task then waits in
    // that thread's own list instead of waking another thread to run it,
    // which costs more than the task itself. It still never runs inline.
    asio::defer(strand, wrap(std::forward<Handler>(handler)));
    return true;
  }

  // A completion handler for an operation on the pool: it runs on the
  // strand, and not at all once the queue has closed.
  template <class Handler>
  auto wrap(Handler&& handler);

  // Registers `bound` to be told when the queue closes; told at once when
  // it has closed already. Safe from any thread.
  void bind(const std::shared_ptr<QueueBound>& bound);
  // Marks the queue closed, waits for a running task unless called from
  // one, and tells everything bound to it. Once only.
  void close();

  bool isCurrent() const { return strand.running_in_this_thread(); }

  // Keeps the pool's context alive for as long as the strand and the sockets
  // on it exist.
  const std::shared_ptr<Executor::Impl> pool;
  asio::io_context& context;
  const Strand strand;
  const std::string label;
  std::atomic<bool> closed{false};
  // Held while one of the queue's tasks runs, so that close() can wait for
  // it. Recursive, since a completion may run inside a task of its queue.
  std::recursive_mutex running;

 private:
  std::mutex boundMutex_;
  WeakList<QueueBound> bound_;
};

// What wrap() makes of a handler. It says it continues the work of the
// thread that issued it, so that a completion ready at once waits in that
// thread's own list instead of waking another thread for it: on a small
// pool such wake-ups cost more than an exchange's own work.
template <class Handler>
class QueueHandler {
 public:
  using executor_type = Queue::Impl::Strand;

  QueueHandler(std::shared_ptr<Queue::Impl> queue, Handler handler)
      : queue_(std::move(queue)), handler_(std::move(handler)) {}

  executor_type get_executor() const noexcept { return queue_->strand; }

  template <class... Arguments>
  void operator()(Arguments&&... arguments) {
    const std::lock_guard running(queue_->running);
    if (queue_->closed.load(std::memory_order_acquire)) return;
    handler_(std::forward<Arguments>(arguments)...);
  }

  friend bool asio_handler_is_continuation(QueueHandler*) { return true; }

 private:
  std::shared_ptr<Queue::Impl> queue_;
  Handler handler_;
};

template <class Handler>
auto Queue::Impl::wrap(Handler&& handler) {
  return QueueHandler<std::decay_t<Handler>>(shared_from_this(), std::forward<Handler>(handler));
}

struct QueueAccess {
  static const std::shared_ptr<Queue::Impl>& of(const Queue& queue) { return queue.impl_; }
};

}  // namespace dovra

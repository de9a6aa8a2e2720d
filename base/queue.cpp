#include "base/queue.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <utility>

#include "base/contract.h"
#include "base/queue_impl.h"

namespace dovra {

// A delayed task's timer; cancelled when its queue closes or its Delay
// withdraws it. Counted by its pool from start to release.
struct Queue::Delay::Pending final : QueueBound {
  explicit Pending(const Queue::Impl& queue)
      : pool(queue.pool), strand(queue.strand), timer(queue.strand) {
    ++pool->delays;
  }
  ~Pending() { --pool->delays; }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  void queueClosed() override { timer.cancel(); }

  const std::shared_ptr<Executor::Impl> pool;
  const Queue::Impl::Strand strand;
  asio::steady_timer timer;
  // Set on the strand when withdrawn: a timer that expired already has its
  // completion queued, and cancelling the timer no longer stops it.
  bool withdrawn = false;
};

void Queue::Impl::bind(const std::shared_ptr<QueueBound>& item) {
  {
    const std::lock_guard lock(boundMutex_);
    if (!closed.load(std::memory_order_acquire)) {
      bound_.add(item);
      return;
    }
  }
  item->queueClosed();
}

void Queue::Impl::close() {
  std::unique_lock<std::recursive_mutex> wait(running, std::defer_lock);
  std::vector<std::weak_ptr<QueueBound>> last;
  {
    const std::lock_guard lock(boundMutex_);
    if (closed.exchange(true, std::memory_order_acq_rel)) return;
    last = bound_.take();
  }
  // From here no task starts; wait for one that is running.
  if (!isCurrent()) wait.lock();
  for (const auto& weak : last) {
    if (auto item = weak.lock()) item->queueClosed();
  }
}

Queue::Queue(Executor& executor, std::string label)
    : impl_(std::make_shared<Impl>(ExecutorAccess::of(executor), std::move(label))) {
  impl_->pool->adopt(impl_);
}

Queue::~Queue() { impl_->close(); }

const std::string& Queue::label() const { return impl_->label; }

void Queue::post(Task task) { impl_->submit(std::move(task)); }

Queue::Delay Queue::after(std::chrono::steady_clock::duration delay, Task task) {
  auto pending = std::make_shared<Delay::Pending>(*impl_);
  pending->timer.expires_after(delay);
  // The handler holds the timer, which must live until it completes.
  pending->timer.async_wait(
      impl_->wrap([pending, task = std::move(task)](const std::error_code& error) {
        if (!error && !pending->withdrawn) task();
      }));
  impl_->bind(pending);
  return Delay(pending);
}

void Queue::Delay::cancel() {
  const std::shared_ptr<Pending> pending = std::exchange(pending_, {}).lock();
  if (!pending) return;
  DOVRA_EXPECT(pending->strand.running_in_this_thread());
  pending->withdrawn = true;
  pending->timer.cancel();
}

void Queue::sync(Task task) {
  if (Executor::onPoolThread()) throw std::logic_error("Queue::sync called on a pool thread");
  std::promise<void> done;
  auto finished = done.get_future();
  // The handler owns the promise: should the queue drop the task unrun, the
  // broken promise wakes the caller instead of leaving it waiting for ever.
  impl_->submit([task = std::move(task), done = std::move(done)]() mutable {
    try {
      task();
      done.set_value();
    } catch (...) {
      done.set_exception(std::current_exception());
    }
  });
  finished.get();
}

bool Queue::isCurrent() const { return impl_->isCurrent(); }

}  // namespace dovra

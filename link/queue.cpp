#include "link/queue.h"

#include <pthread.h>

#include <exception>
#include <future>
#include <stdexcept>

#include "link/queue_impl.h"

namespace dovra {

namespace {

// Linux keeps 15 characters of a thread name (16 with the terminator).
constexpr std::size_t kMaxThreadName = 15;

void runLoop(const std::shared_ptr<Queue::Impl>& impl) {
  pthread_setname_np(pthread_self(), impl->label.substr(0, kMaxThreadName).c_str());
  impl->context.run();
  // Stopped: drop the tasks that will never run, and what they hold.
  impl->context.shutdown();
}

}  // namespace

Queue::Queue(std::string label) : impl_(std::make_shared<Impl>(std::move(label))) {
  // The thread shares ownership, so the loop outlives a Queue destroyed from
  // one of its own tasks until run() has returned.
  impl_->thread = std::thread([impl = impl_] { runLoop(impl); });
  impl_->threadId = impl_->thread.get_id();
}

Queue::~Queue() {
  impl_->guard.reset();
  impl_->context.stop();
  if (impl_->isCurrent()) {
    impl_->thread.detach();
  } else {
    impl_->thread.join();
  }
}

const std::string& Queue::label() const { return impl_->label; }

void Queue::post(Task task) { asio::post(impl_->context, std::move(task)); }

void Queue::after(std::chrono::steady_clock::duration delay, Task task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->context, delay);
  // The handler holds the timer, which must live until it fires.
  timer->async_wait([timer, task = std::move(task)](const std::error_code& error) {
    if (!error) task();
  });
}

void Queue::sync(Task task) {
  if (isCurrent()) throw std::logic_error("Queue::sync called on the queue's own thread");
  std::promise<void> done;
  auto finished = done.get_future();
  // The handler owns the promise: should the queue drop the task unrun, the
  // broken promise wakes the caller instead of leaving it waiting for ever.
  asio::post(impl_->context, [task = std::move(task), done = std::move(done)]() mutable {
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

#include "link/queue.h"

#include <pthread.h>

#include <exception>
#include <future>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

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
  impl->finished = true;
}

// Takes the threads of queues destroyed from one of their own tasks, which
// cannot join themselves. It joins those that have finished whenever it is
// given another, and all of them when the process exits, so that no queue
// thread is still winding down while the libraries tear down their state.
class Reaper {
 public:
  ~Reaper() {
    std::vector<std::pair<std::thread, std::shared_ptr<Queue::Impl>>> last;
    {
      std::lock_guard lock(mutex_);
      last.swap(threads_);
    }
    for (auto& [thread, impl] : last) thread.join();
  }

  void adopt(std::thread thread, std::shared_ptr<Queue::Impl> impl) {
    std::lock_guard lock(mutex_);
    std::erase_if(threads_, [](auto& entry) {
      if (!entry.second->finished) return false;
      entry.first.join();
      return true;
    });
    threads_.emplace_back(std::move(thread), std::move(impl));
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::thread, std::shared_ptr<Queue::Impl>>> threads_;
};

// Made with the first queue, so that at exit it joins the threads before
// whatever was set up earlier (the crypto library's state, say) is torn down.
Reaper& reaper() {
  static Reaper shared;
  return shared;
}

}  // namespace

Queue::Queue(std::string label) : impl_(std::make_shared<Impl>(std::move(label))) {
  reaper();
  // The thread shares ownership, so the loop outlives a Queue destroyed from
  // one of its own tasks until run() has returned.
  impl_->thread = std::thread([impl = impl_] { runLoop(impl); });
  impl_->threadId = impl_->thread.get_id();
}

Queue::~Queue() {
  impl_->guard.reset();
  impl_->context.stop();
  if (impl_->isCurrent()) {
    reaper().adopt(std::move(impl_->thread), impl_);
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

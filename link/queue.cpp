#include "link/queue.h"

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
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

// Every queue thread of the process. A queue destroyed elsewhere joins its
// thread here; one destroyed from its own task cannot, so its thread finishes
// by itself and is joined when the next queue starts or at exit. At exit
// every loop still running is stopped and every thread joined, so that none
// is still at work while the libraries tear down their state.
class Threads {
 public:
  // Never destroyed: queues may still be going away while the process exits.
  static Threads& shared() {
    static Threads* const threads = new Threads;
    return *threads;
  }

  void start(const std::shared_ptr<Queue::Impl>& impl) {
    std::lock_guard lock(mutex_);
    if (!atExitInstalled_) {
      // Installed with the first queue, so it runs before the exit handlers
      // of whatever was set up earlier (the crypto library's, say).
      std::atexit([] { shared().stopAll(); });
      atExitInstalled_ = true;
    }
    std::erase_if(running_, [](Entry& entry) {
      if (!entry.impl->finished) return false;
      entry.thread.join();
      return true;
    });
    std::thread thread([impl] { runLoop(impl); });
    impl->threadId = thread.get_id();
    running_.push_back({impl, std::move(thread)});
  }

  // Waits for the thread of `impl`, whose loop has been stopped.
  void join(const Queue::Impl& impl) {
    std::thread thread;
    {
      std::lock_guard lock(mutex_);
      auto it = std::find_if(running_.begin(), running_.end(),
                             [&](const Entry& entry) { return entry.impl.get() == &impl; });
      if (it == running_.end()) return;  // joined at exit already
      thread = std::move(it->thread);
      running_.erase(it);
    }
    thread.join();
  }

 private:
  struct Entry {
    std::shared_ptr<Queue::Impl> impl;
    std::thread thread;
  };

  void stopAll() {
    std::vector<Entry> last;
    {
      std::lock_guard lock(mutex_);
      last.swap(running_);
    }
    for (Entry& entry : last) {
      entry.impl->context.stop();
      if (entry.thread.get_id() == std::this_thread::get_id()) {
        entry.thread.detach();
      } else {
        entry.thread.join();
      }
    }
  }

  std::mutex mutex_;
  std::vector<Entry> running_;
  bool atExitInstalled_ = false;
};

}  // namespace

Queue::Queue(std::string label) : impl_(std::make_shared<Impl>(std::move(label))) {
  // The thread shares ownership, so the loop outlives a Queue destroyed from
  // one of its own tasks until run() has returned.
  Threads::shared().start(impl_);
}

Queue::~Queue() {
  impl_->guard.reset();
  impl_->context.stop();
  if (!impl_->isCurrent()) Threads::shared().join(*impl_);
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

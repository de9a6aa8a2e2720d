#include "base/executor.h"

#include <pthread.h>

#include <algorithm>

#include "base/contract.h"
#include "base/queue_impl.h"

namespace dovra {
namespace {

thread_local bool onPool = false;

}  // namespace

Executor::Executor(unsigned threads) : impl_(std::make_shared<Impl>()) {
  for (unsigned i = 0; i < std::max(threads, 1u); ++i) {
    impl_->threads.emplace_back([impl = impl_.get()] {
      onPool = true;
      pthread_setname_np(pthread_self(), "dovra.pool");
      impl->context.run();
    });
  }
}

Executor::~Executor() {
  DOVRA_EXPECT(!onPool);
  impl_->stopping = true;
  impl_->guard.reset();
  impl_->context.stop();
  for (std::thread& thread : impl_->threads) thread.join();
  // Nothing runs any more. Closing the queues still open closes their
  // sockets and drops the completions they keep, which may hold their own
  // connection (a frame being read does) and would otherwise never go.
  impl_->closeQueues();
  // Then destroy what is still pending, which frees what it holds. Queues
  // and sockets still owned elsewhere keep the context itself until they go.
  impl_->context.shutdown();
}

void Executor::Impl::adopt(const std::shared_ptr<Queue::Impl>& queue) {
  const std::lock_guard lock(queuesMutex_);
  queues_.add(queue);
}

void Executor::Impl::closeQueues() {
  std::vector<std::weak_ptr<Queue::Impl>> open;
  {
    const std::lock_guard lock(queuesMutex_);
    open = queues_.take();
  }
  for (const auto& weak : open) {
    if (auto queue = weak.lock()) queue->close();
  }
}

unsigned Executor::threads() const { return static_cast<unsigned>(impl_->threads.size()); }

std::int64_t Executor::pendingDelays() const { return impl_->delays.load(); }

unsigned Executor::defaultThreads() { return 2; }

bool Executor::onPoolThread() { return onPool; }

}  // namespace dovra

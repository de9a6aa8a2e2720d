#include "link/executor.h"

#include <pthread.h>

#include <algorithm>

#include "link/contract.h"
#include "link/queue_impl.h"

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
  // Nothing runs any more: destroy what is still pending, which frees what
  // it holds. Queues and sockets still owned elsewhere keep the context
  // itself until they go.
  impl_->context.shutdown();
}

unsigned Executor::threads() const { return static_cast<unsigned>(impl_->threads.size()); }

unsigned Executor::defaultThreads() { return 2; }

bool Executor::onPoolThread() { return onPool; }

}  // namespace dovra

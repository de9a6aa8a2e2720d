#pragma once

// The event loop behind a Queue, shared with the transport, which runs its
// sockets on it. Private to link/: it brings in Asio.

#include <asio.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <utility>

#include "link/queue.h"

namespace dovra {

struct Queue::Impl {
  // Exposes shutdown(), which destroys every handler still pending. Run once
  // the loop has stopped, it frees what those handlers hold (sockets, and
  // through them this Impl) instead of keeping it until the process ends.
  class Context : public asio::io_context {
   public:
    using asio::io_context::shutdown;
  };

  explicit Impl(std::string name) : label(std::move(name)) {}

  // True on the queue's thread, also while it winds down after stopping.
  bool isCurrent() const { return std::this_thread::get_id() == threadId; }

  // Posts `handler` unless the loop has stopped, and says whether it did: a
  // stopped loop never runs it, and a handler left in a stopped loop would
  // keep what it holds alive.
  template <class Handler>
  bool submit(Handler&& handler) {
    if (context.stopped()) return false;
    asio::post(context, std::forward<Handler>(handler));
    return true;
  }

  const std::string label;
  Context context;
  asio::executor_work_guard<asio::io_context::executor_type> guard = asio::make_work_guard(context);
  // Set once when the thread starts, before any task can run.
  std::thread::id threadId;
  // Set by the thread as its last act, once nothing of the loop runs.
  std::atomic<bool> finished{false};
};

}  // namespace dovra

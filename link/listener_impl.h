#pragma once

// The state behind transport::Listener. Private to link/: it brings in Asio.

#include <asio.hpp>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <system_error>

#include "base/queue_impl.h"
#include "link/transport.h"

namespace dovra::transport {

// Touched only on the queue it was started on, except `bound`. Pending
// accepts and timers hold it through shared_from_this.
struct Listener::Impl final : QueueBound, std::enable_shared_from_this<Listener::Impl> {
  explicit Impl(std::uint16_t port) : requested(port) {}

  void start(const std::shared_ptr<Queue::Impl>& queue);
  void cancel();
  void release();
  void queueClosed() override;

  const std::uint16_t requested;
  std::atomic<std::uint16_t> bound{0};
  StateHandler stateHandler;
  ConnectionHandler connectionHandler;

 private:
  void open();
  std::error_code bind();
  void accept();
  void accepted(const std::error_code& error, asio::ip::tcp::socket socket);
  void retryLater();
  void close();
  void dropHandlers();
  void report(ListenerState state);

  std::shared_ptr<Queue::Impl> queue_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::optional<asio::steady_timer> retry_;
  bool started_ = false;
  bool closed_ = false;
};

}  // namespace dovra::transport

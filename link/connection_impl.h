#pragma once

// The state behind transport::Connection. Private to link/: it brings in
// Asio.

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/queue_impl.h"
#include "link/transport.h"

namespace dovra::transport {

// Touched only on the queue it was started on; before start, only by the
// thread that made it. Pending operations hold it through shared_from_this.
struct Connection::Impl final : QueueBound, std::enable_shared_from_this<Connection::Impl> {
  Impl(std::string host, std::uint16_t port)
      : outgoing_(true), host_(std::move(host)), port_(port) {}
  // An accepted socket, on the pool's context.
  explicit Impl(asio::ip::tcp::socket socket);

  void setStateHandler(StateHandler handler);
  void start(const std::shared_ptr<Queue::Impl>& queue);
  void send(Bytes content, SendCompletion completion);
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion);
  void cancel();
  // For the destructor, which may run on any thread.
  void release();
  void queueClosed() override;

  // Set once, at construction.
  const std::optional<IpAddress> peer{};
  const std::optional<IpAddress> local{};

 private:
  enum class Phase { idle, connecting, ready, failed };
  struct Outgoing {
    Bytes content;
    SendCompletion completion;
  };
  struct Incoming {
    std::size_t minimum;
    std::size_t maximum;
    ReceiveCompletion completion;
  };

  void begin();
  void resolve();
  void connect(const asio::ip::tcp::resolver::results_type& endpoints);
  void connected(const std::error_code& error);
  void becomeReady();
  void fail(const std::error_code& error);
  void abandon(const std::error_code& error);
  void pump();
  void writeNext();
  void readNext();
  void report(ConnectionState state);
  void closeSocket();
  bool onQueue() const { return !started_ || queue_->isCurrent(); }

  const bool outgoing_;
  const std::string host_;
  const std::uint16_t port_ = 0;
  // Declared before the socket, so the context it runs on outlives it.
  std::shared_ptr<Queue::Impl> queue_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::optional<asio::ip::tcp::resolver> resolver_;
  StateHandler stateHandler_;
  Phase phase_ = Phase::idle;
  std::error_code error_;
  bool started_ = false;
  bool cancelled_ = false;
  // The completions of the write and the read in flight, if any.
  std::optional<SendCompletion> writing_;
  std::optional<ReceiveCompletion> reading_;
  // Sends and receives wait here until connected, and go one at a time so
  // that two of them never interleave on the stream.
  std::deque<Outgoing> outbox_;
  std::deque<Incoming> inbox_;
};

struct ConnectionAccess {
  static const std::shared_ptr<Connection::Impl>& of(const Connection& connection) {
    return connection.impl_;
  }
  static std::shared_ptr<Connection> make(std::shared_ptr<Connection::Impl> impl) {
    return std::shared_ptr<Connection>(new Connection(std::move(impl)));
  }
};

}  // namespace dovra::transport

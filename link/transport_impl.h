#pragma once

// The state behind transport::Connection and transport::Listener. Private
// to link/: it brings in Asio.

#include <asio.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "link/queue_impl.h"
#include "link/transport.h"

namespace dovra::transport {

// Touched only on the queue it was started on; before start, only by the
// thread that made it. Pending operations hold it through shared_from_this.
struct Connection::Impl : std::enable_shared_from_this<Connection::Impl> {
  Impl(std::string host, std::uint16_t port)
      : outgoing_(true), host_(std::move(host)), port_(port) {}
  Impl(std::shared_ptr<Queue::Impl> home, asio::ip::tcp::socket socket)
      : outgoing_(false), queue_(std::move(home)), socket_(std::move(socket)) {}

  void setStateHandler(StateHandler handler);
  void start(const std::shared_ptr<Queue::Impl>& queue);
  void send(Bytes content, SendCompletion completion);
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion);
  void cancel();
  // For the destructor, which may run on any thread.
  void release();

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

  void adopt(const std::shared_ptr<Queue::Impl>& queue);
  void begin();
  void resolve();
  void connect(const asio::ip::tcp::resolver::results_type& endpoints);
  void becomeReady();
  void fail(const std::error_code& error);
  void abandon(const std::error_code& error);
  void pump();
  void writeNext();
  void readNext();
  void report(ConnectionState state);
  bool onQueue() const { return !started_ || queue_->isCurrent(); }

  const bool outgoing_;
  const std::string host_;
  const std::uint16_t port_ = 0;
  // Declared before the socket, so the loop it runs on outlives it.
  std::shared_ptr<Queue::Impl> queue_;
  std::optional<asio::ip::tcp::socket> socket_;
  std::optional<asio::ip::tcp::resolver> resolver_;
  StateHandler stateHandler_;
  Phase phase_ = Phase::idle;
  std::error_code error_;
  bool started_ = false;
  bool cancelled_ = false;
  bool writing_ = false;
  bool reading_ = false;
  // Sends and receives wait here until connected, and go one at a time so
  // that two of them never interleave on the stream.
  std::deque<Outgoing> outbox_;
  std::deque<Incoming> inbox_;
};

// Touched only on the queue it was started on, except `bound`. Pending
// accepts and timers hold it through shared_from_this.
struct Listener::Impl : std::enable_shared_from_this<Listener::Impl> {
  explicit Impl(std::uint16_t port) : requested(port) {}

  void start(const std::shared_ptr<Queue::Impl>& queue);
  void cancel();
  void release();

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

#pragma once

// TCP transport: a listener and connections whose callbacks all run on the
// serial queue they were started on. This is the only layer that knows the
// event loop and its sockets.
//
// Threading: after start(), call a connection's or listener's operations only
// on the queue it was started on. Before start() they may be called from the
// thread that made the object.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "link/bytes.h"
#include "link/queue.h"

namespace dovra::transport {

enum class ConnectionState { setup, preparing, waiting, ready, failed, cancelled };
enum class ListenerState { setup, waiting, ready, failed, cancelled };

class Connection {
 public:
  using StateHandler = std::function<void(ConnectionState)>;
  // No error when the bytes were handed to the network.
  using SendCompletion = std::function<void(std::error_code)>;
  // The bytes read: exactly as many as asked for, or fewer (possibly none)
  // when the peer closed, the connection failed or it was cancelled.
  using ReceiveCompletion = std::function<void(Bytes)>;

  // An outgoing connection; nothing is resolved or sent before start().
  static std::shared_ptr<Connection> make(std::string host, std::uint16_t port);

  // Destroying a connection that was not cancelled cancels it.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Set before start(); may be cleared (an empty handler) at any time.
  // Reports failed for an unrecoverable error and cancelled exactly once
  // after cancel(); preparing, waiting and ready may be reported too.
  void setStateHandler(StateHandler handler);

  // Every handler and completion of this connection runs on `queue`.
  void start(Queue& queue);

  // May be issued before the connection is ready; it is held until then.
  // The completion runs once.
  void send(Bytes content, SendCompletion completion);

  // Completes once, when at least `minimum` and at most `maximum` bytes have
  // arrived, or when the connection ends first.
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion);

  // Idempotent. Pending receives complete without (complete) data, pending
  // sends with an error, and the cancelled state is reported afterwards.
  // On a connection never started it just closes the socket.
  void cancel();

  struct Impl;
  explicit Connection(std::shared_ptr<Impl> impl);
  const std::shared_ptr<Impl>& impl() const { return impl_; }

 private:
  std::shared_ptr<Impl> impl_;
};

class Listener {
 public:
  using StateHandler = std::function<void(ListenerState)>;
  // Each incoming connection, not yet started.
  using ConnectionHandler = std::function<void(std::shared_ptr<Connection>)>;

  // Nothing is bound before start(). Port 0 lets the system choose (tests).
  explicit Listener(std::uint16_t port);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  void setStateHandler(StateHandler handler);
  void setNewConnectionHandler(ConnectionHandler handler);

  // Binds all local addresses (dual-stack, or IPv4 alone where IPv6 is not
  // available) and reports ready, or failed when the port cannot be bound.
  void start(Queue& queue);
  void cancel();

  // The bound port once ready, 0 before. Safe from any thread.
  std::uint16_t port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dovra::transport

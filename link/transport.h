#pragma once

// TCP transport: a listener and connections whose callbacks all run on the
// serial queue they were started on. This is the only layer that knows the
// event loop and its sockets.
//
// Threading: after start(), call a connection's or listener's operations only
// on the queue it was started on. Before start() they may be called from the
// thread that made the object. The destructors are safe on any thread.
//
// Lifetime: once the queue a connection or listener was started on is
// destroyed, none of its handlers or completions run any more, and its
// socket is closed.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "base/bytes.h"
#include "base/queue.h"
#include "link/ip_address.h"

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

  // An outgoing connection; nothing is resolved or sent before start(). An
  // empty host names no machine: the connection fails once started.
  static std::shared_ptr<Connection> make(std::string host, std::uint16_t port);

  // Destroying a connection that was not cancelled cancels it (on its queue,
  // when destroyed elsewhere). Work in flight holds the connection's inner
  // state, so a pending completion still runs, then lets it go.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Set before start(); may be cleared (an empty handler) at any time.
  // Reports failed for an unrecoverable error and cancelled exactly once
  // after cancel(); preparing, waiting and ready may be reported too. The
  // handler is dropped after cancelled, releasing whatever it holds.
  void setStateHandler(StateHandler handler);

  // Every handler and completion of this connection runs on `queue`. Call
  // once (std::logic_error otherwise). An incoming connection accepted on
  // another queue moves over to this one.
  void start(Queue& queue);

  // May be issued before the connection is ready; it is held until then.
  // Sends go out one after another, each whole. The completion runs once;
  // after cancel() its error is std::errc::operation_canceled.
  void send(Bytes content, SendCompletion completion);

  // Completes once, when at least `minimum` and at most `maximum` bytes have
  // arrived, or when the connection ends first. Receives are served one
  // after another. `minimum` above `maximum` is std::invalid_argument.
  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion);

  // Idempotent. Pending receives complete without (complete) data, pending
  // sends with an error, and the cancelled state is reported afterwards. The
  // socket closes only once that report is queued, so work that the peer's
  // reaction to the close brings onto the queue runs after it.
  // On a connection never started it just closes the socket: nothing is
  // reported, no completion runs, and a later start() does nothing.
  void cancel();

  // Where an incoming connection comes from, as its socket tells it when it
  // is accepted: an IPv4 peer of the dual-stack listener shows in its
  // IPv4-mapped form (::ffff:a.b.c.d). No value for an outgoing connection,
  // or when the system could not tell (the peer already gone). Any thread.
  std::optional<IpAddress> peer() const;
  // The address of this computer on which an incoming connection arrived,
  // in the same form as peer(): the one the phone dialled. No value for an
  // outgoing connection, or when the system could not tell. Any thread.
  std::optional<IpAddress> local() const;

  struct Impl;

 private:
  friend struct ConnectionAccess;
  explicit Connection(std::shared_ptr<Impl> impl);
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
  // available) and reports ready, or failed when the port cannot be bound;
  // never from within start(). Call once (std::logic_error otherwise).
  void start(Queue& queue);
  // Idempotent: stops accepting and reports cancelled once. The destructor
  // stops accepting too, but quietly: it drops the handlers unreported (on
  // the queue, when destroyed elsewhere).
  void cancel();

  // The bound port once ready, 0 before. Safe from any thread.
  std::uint16_t port() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace dovra::transport

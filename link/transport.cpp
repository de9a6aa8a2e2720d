#include "link/transport.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <stdexcept>

#include "link/queue_impl.h"
#include "link/transport_impl.h"

namespace dovra::transport {

using asio::ip::tcp;

namespace {

// A listener that cannot accept (out of descriptors, say) tries again after
// this pause instead of spinning on the same error.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

// Asio reports system errors in a category of its own; callers, who never
// see Asio, get them in the standard one, so that std::errc compares.
std::error_code portable(const std::error_code& error) {
  if (error.category() == asio::error::get_system_category()) {
    return {error.value(), std::system_category()};
  }
  return error;
}

// The peer closing or our own cancel ends a read; neither is a failure.
bool isQuietEnd(const std::error_code& error) {
  return error == asio::error::eof || error == asio::error::operation_aborted;
}

}  // namespace

void Connection::Impl::setStateHandler(StateHandler handler) {
  assert(onQueue());
  stateHandler_ = std::move(handler);
}

void Connection::Impl::start(const std::shared_ptr<Queue::Impl>& queue) {
  if (started_) throw std::logic_error("connection started twice");
  if (cancelled_) return;
  started_ = true;
  if (outgoing_) {
    queue_ = queue;
    socket_.emplace(queue->context);
    resolver_.emplace(queue->context);
  } else {
    adopt(queue);
  }
  queue_->submit([self = shared_from_this()] { self->begin(); });
}

void Connection::Impl::adopt(const std::shared_ptr<Queue::Impl>& queue) {
  if (&socket_->get_executor().context() != &queue->context) {
    // Accepted on the listener's loop: carry the descriptor over to this one.
    const auto protocol = socket_->local_endpoint(error_).protocol();
    const auto native = error_ ? -1 : socket_->release(error_);
    socket_.emplace(queue->context);
    if (!error_) socket_->assign(protocol, native, error_);
    if (error_ && native >= 0) ::close(native);
  }
  queue_ = queue;
}

void Connection::Impl::begin() {
  if (cancelled_) return;
  if (error_) return fail(error_);
  if (!outgoing_) return becomeReady();
  phase_ = Phase::connecting;
  report(ConnectionState::preparing);
  if (!cancelled_) resolve();
}

void Connection::Impl::resolve() {
  // The resolver would take an empty host for this machine; it names none.
  if (host_.empty()) return fail(asio::error::host_not_found);
  // An address needs no lookup; asking the resolver would cost a thread hop.
  std::error_code notAnAddress;
  const asio::ip::address address = asio::ip::make_address(host_, notAnAddress);
  if (!notAnAddress) {
    socket_->async_connect(tcp::endpoint(address, port_),
                           [self = shared_from_this()](const std::error_code& error) {
                             if (self->cancelled_) return;
                             if (error) return self->fail(error);
                             self->becomeReady();
                           });
    return;
  }
  resolver_->async_resolve(
      host_, std::to_string(port_), tcp::resolver::numeric_service,
      [self = shared_from_this()](const std::error_code& error,
                                  const tcp::resolver::results_type& endpoints) {
        if (self->cancelled_) return;
        if (error) return self->fail(error);
        self->connect(endpoints);
      });
}

void Connection::Impl::connect(const tcp::resolver::results_type& endpoints) {
  asio::async_connect(
      *socket_, endpoints,
      [self = shared_from_this()](const std::error_code& error, const tcp::endpoint&) {
        if (self->cancelled_) return;
        if (error) return self->fail(error);
        self->becomeReady();
      });
}

void Connection::Impl::becomeReady() {
  // Frames are small and each is one write: do not hold them back.
  std::error_code ignored;
  socket_->set_option(tcp::no_delay(true), ignored);
  phase_ = Phase::ready;
  report(ConnectionState::ready);
  pump();
}

void Connection::Impl::fail(const std::error_code& error) {
  if (cancelled_ || phase_ == Phase::failed) return;
  phase_ = Phase::failed;
  error_ = error;
  abandon(error);
  report(ConnectionState::failed);
}

void Connection::Impl::abandon(const std::error_code& error) {
  for (auto& item : outbox_) {
    queue_->submit([completion = std::move(item.completion), error = portable(error)] {
      if (completion) completion(error);
    });
  }
  for (auto& item : inbox_) {
    queue_->submit([completion = std::move(item.completion)] {
      if (completion) completion(Bytes{});
    });
  }
  outbox_.clear();
  inbox_.clear();
}

void Connection::Impl::send(Bytes content, SendCompletion completion) {
  assert(onQueue());
  if (cancelled_ || phase_ == Phase::failed) {
    const std::error_code error = portable(cancelled_ ? asio::error::operation_aborted : error_);
    if (started_) {
      queue_->submit([completion = std::move(completion), error] {
        if (completion) completion(error);
      });
    }
    return;
  }
  outbox_.push_back({std::move(content), std::move(completion)});
  pump();
}

void Connection::Impl::receive(std::size_t minimum, std::size_t maximum,
                               ReceiveCompletion completion) {
  assert(onQueue());
  if (minimum > maximum) throw std::invalid_argument("receive: minimum above maximum");
  if (cancelled_ || phase_ == Phase::failed) {
    if (started_) {
      queue_->submit([completion = std::move(completion)] {
        if (completion) completion(Bytes{});
      });
    }
    return;
  }
  inbox_.push_back({minimum, maximum, std::move(completion)});
  pump();
}

void Connection::Impl::pump() {
  if (cancelled_ || phase_ != Phase::ready) return;
  if (!writing_ && !outbox_.empty()) writeNext();
  if (!reading_ && !inbox_.empty()) readNext();
}

void Connection::Impl::writeNext() {
  auto item = std::make_shared<Outgoing>(std::move(outbox_.front()));
  outbox_.pop_front();
  writing_ = true;
  asio::async_write(*socket_, asio::buffer(item->content),
                    [self = shared_from_this(), item](const std::error_code& error, std::size_t) {
                      self->writing_ = false;
                      if (error && error != asio::error::operation_aborted) self->fail(error);
                      if (item->completion) item->completion(portable(error));
                      self->pump();
                    });
}

void Connection::Impl::readNext() {
  Incoming item = std::move(inbox_.front());
  inbox_.pop_front();
  reading_ = true;
  auto buffer = std::make_shared<Bytes>(item.maximum);
  // A read satisfied by nothing would end at once, so ask for one byte at
  // least unless nothing at all was asked for.
  const std::size_t least = std::max<std::size_t>(item.minimum, item.maximum > 0 ? 1 : 0);
  asio::async_read(*socket_, asio::buffer(*buffer), asio::transfer_at_least(least),
                   [self = shared_from_this(), buffer, completion = std::move(item.completion)](
                       const std::error_code& error, std::size_t count) {
                     self->reading_ = false;
                     buffer->resize(count);
                     if (error && !isQuietEnd(error)) self->fail(error);
                     if (completion) completion(std::move(*buffer));
                     self->pump();
                   });
}

void Connection::Impl::report(ConnectionState state) {
  // A copy, because the handler may replace or clear itself.
  const auto handler = stateHandler_;
  if (handler) handler(state);
}

void Connection::Impl::cancel() {
  assert(onQueue());
  if (cancelled_) return;
  cancelled_ = true;
  std::error_code ignored;
  if (resolver_) resolver_->cancel();
  // Operations in flight end with operation_aborted, queued ahead of the
  // cancelled report.
  if (socket_) socket_->cancel(ignored);
  if (started_) {
    abandon(asio::error::operation_aborted);
    // Cancelled is the last report; dropping the handler then releases what
    // it holds, which may be this connection.
    const bool posted = queue_->submit([self = shared_from_this()] {
      self->report(ConnectionState::cancelled);
      self->stateHandler_ = nullptr;
    });
    if (!posted) stateHandler_ = nullptr;
  } else {
    outbox_.clear();
    inbox_.clear();
    stateHandler_ = nullptr;
  }
  // Closed last: whatever the peer does about the close reaches the queue
  // after the report (a slot freed on cancelled is free for its next try).
  if (socket_) socket_->close(ignored);
}

void Connection::Impl::release() {
  if (!started_ || queue_->isCurrent()) return cancel();
  queue_->submit([self = shared_from_this()] { self->cancel(); });
}

std::shared_ptr<Connection> Connection::make(std::string host, std::uint16_t port) {
  return std::make_shared<Connection>(std::make_shared<Impl>(std::move(host), port));
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
  if (impl_) impl_->release();
}

void Connection::setStateHandler(StateHandler handler) {
  impl_->setStateHandler(std::move(handler));
}

void Connection::start(Queue& queue) { impl_->start(queue.impl()); }

void Connection::send(Bytes content, SendCompletion completion) {
  impl_->send(std::move(content), std::move(completion));
}

void Connection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  impl_->receive(minimum, maximum, std::move(completion));
}

void Connection::cancel() { impl_->cancel(); }

void Listener::Impl::start(const std::shared_ptr<Queue::Impl>& queue) {
  if (started_) throw std::logic_error("listener started twice");
  started_ = true;
  queue_ = queue;
  queue_->submit([self = shared_from_this()] { self->open(); });
}

void Listener::Impl::open() {
  if (closed_) return;
  acceptor_.emplace(queue_->context);
  retry_.emplace(queue_->context);
  if (bind()) {
    std::error_code ignored;
    acceptor_->close(ignored);
    return report(ListenerState::failed);
  }
  report(ListenerState::ready);
  if (!closed_) accept();
}

std::error_code Listener::Impl::bind() {
  std::error_code error;
  tcp::endpoint endpoint(asio::ip::address_v6::any(), requested);
  acceptor_->open(tcp::v6(), error);
  if (!error) acceptor_->set_option(asio::ip::v6_only(false), error);
  if (error) {
    // No dual-stack IPv6 here: IPv4 alone.
    acceptor_->close(error);
    endpoint = tcp::endpoint(asio::ip::address_v4::any(), requested);
    acceptor_->open(tcp::v4(), error);
  }
  // Lets a restarted app bind while its old connections sit in TIME_WAIT;
  // a port that a live listener holds still refuses the bind.
  if (!error) acceptor_->set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor_->bind(endpoint, error);
  if (!error) acceptor_->listen(asio::socket_base::max_listen_connections, error);
  if (!error) bound.store(acceptor_->local_endpoint(error).port());
  return error;
}

void Listener::Impl::accept() {
  acceptor_->async_accept(
      [self = shared_from_this()](const std::error_code& error, tcp::socket socket) {
        self->accepted(error, std::move(socket));
      });
}

void Listener::Impl::accepted(const std::error_code& error, tcp::socket socket) {
  if (closed_ || error == asio::error::operation_aborted) return;
  if (error) return retryLater();
  std::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection =
      std::make_shared<Connection>(std::make_shared<Connection::Impl>(queue_, std::move(socket)));
  // Unhandled, the connection is dropped here, which closes it.
  const auto handler = connectionHandler;
  if (handler) handler(std::move(connection));
  if (!closed_) accept();
}

void Listener::Impl::retryLater() {
  retry_->expires_after(kAcceptRetryDelay);
  retry_->async_wait([self = shared_from_this()](const std::error_code& error) {
    if (!error && !self->closed_) self->accept();
  });
}

void Listener::Impl::close() {
  closed_ = true;
  std::error_code ignored;
  if (acceptor_) acceptor_->close(ignored);
  if (retry_) retry_->cancel();
}

// After the last report: frees what the handlers hold.
void Listener::Impl::dropHandlers() {
  stateHandler = nullptr;
  connectionHandler = nullptr;
}

void Listener::Impl::report(ListenerState state) {
  const auto handler = stateHandler;
  if (handler) handler(state);
}

void Listener::Impl::cancel() {
  assert(!started_ || queue_->isCurrent());
  if (closed_) return;
  close();
  if (!started_) return;
  const bool posted = queue_->submit([self = shared_from_this()] {
    self->report(ListenerState::cancelled);
    self->dropHandlers();
  });
  if (!posted) dropHandlers();
}

void Listener::Impl::release() {
  if (!started_) return;
  // Quietly: whoever destroys the listener wants no more of its reports.
  auto quiet = [self = shared_from_this()] {
    self->close();
    self->dropHandlers();
  };
  if (queue_->isCurrent()) {
    quiet();
  } else {
    queue_->submit(std::move(quiet));
  }
}

Listener::Listener(std::uint16_t port) : impl_(std::make_shared<Impl>(port)) {}

Listener::~Listener() { impl_->release(); }

void Listener::setStateHandler(StateHandler handler) { impl_->stateHandler = std::move(handler); }

void Listener::setNewConnectionHandler(ConnectionHandler handler) {
  impl_->connectionHandler = std::move(handler);
}

void Listener::start(Queue& queue) { impl_->start(queue.impl()); }

void Listener::cancel() { impl_->cancel(); }

std::uint16_t Listener::port() const { return impl_->bound.load(); }

}  // namespace dovra::transport

#include <algorithm>
#include <stdexcept>

#include "base/contract.h"
#include "link/connection_impl.h"
#include "link/transport.h"

namespace dovra::transport {

using asio::ip::tcp;

namespace {

// Asio reports system errors in a category of its own; callers, who never
// see Asio, get them in the standard one, so that std::errc compares.
std::error_code portable(const std::error_code& error) {
  if (error.category() == asio::error::get_system_category()) {
    return {error.value(), std::system_category()};
  }
  return error;
}

std::optional<IpAddress> addressOf(const tcp::endpoint& endpoint, const std::error_code& error) {
  if (error) return std::nullopt;
  const asio::ip::address found = endpoint.address();
  IpAddress address;
  if (found.is_v4()) {
    const auto bytes = found.to_v4().to_bytes();
    std::copy(bytes.begin(), bytes.end(), address.bytes.begin());
  } else {
    address.family = IpAddress::Family::v6;
    address.bytes = found.to_v6().to_bytes();
  }
  return address;
}

std::optional<IpAddress> remoteAddress(const tcp::socket& socket) {
  std::error_code error;
  const tcp::endpoint endpoint = socket.remote_endpoint(error);
  return addressOf(endpoint, error);
}

std::optional<IpAddress> localAddress(const tcp::socket& socket) {
  std::error_code error;
  const tcp::endpoint endpoint = socket.local_endpoint(error);
  return addressOf(endpoint, error);
}

// The peer closing or our own cancel ends a read; neither is a failure.
bool isQuietEnd(const std::error_code& error) {
  return error == asio::error::eof || error == asio::error::operation_aborted;
}

}  // namespace

Connection::Impl::Impl(tcp::socket socket)
    : peer(remoteAddress(socket)),
      local(localAddress(socket)),
      outgoing_(false),
      socket_(std::move(socket)) {}

void Connection::Impl::setStateHandler(StateHandler handler) {
  DOVRA_EXPECT(onQueue());
  stateHandler_ = std::move(handler);
}

void Connection::Impl::start(const std::shared_ptr<Queue::Impl>& queue) {
  if (started_) throw std::logic_error("connection started twice");
  if (cancelled_) return;
  started_ = true;
  queue_ = queue;
  if (outgoing_) {
    socket_.emplace(queue->context);
    resolver_.emplace(queue->context);
  }
  // An accepted socket is already on the pool's context: whichever queue
  // it was accepted on, its completions now run on this one.
  queue_->bind(shared_from_this());
  queue_->submit([self = shared_from_this()] { self->begin(); });
}

void Connection::Impl::begin() {
  if (cancelled_) return;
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
                           queue_->wrap([self = shared_from_this()](const std::error_code& error) {
                             self->connected(error);
                           }));
    return;
  }
  resolver_->async_resolve(
      host_, std::to_string(port_), tcp::resolver::numeric_service,
      queue_->wrap([self = shared_from_this()](const std::error_code& error,
                                               const tcp::resolver::results_type& endpoints) {
        if (self->cancelled_) return;
        if (error) return self->fail(error);
        self->connect(endpoints);
      }));
}

void Connection::Impl::connect(const tcp::resolver::results_type& endpoints) {
  asio::async_connect(
      *socket_, endpoints,
      queue_->wrap([self = shared_from_this()](const std::error_code& error, const tcp::endpoint&) {
        self->connected(error);
      }));
}

void Connection::Impl::connected(const std::error_code& error) {
  if (cancelled_) return;
  if (error) return fail(error);
  becomeReady();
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
  // What is in flight ends first, as it was issued first; its operation's
  // own completion then finds nothing to do.
  if (writing_) {
    queue_->submit([completion = std::move(*writing_), error = portable(error)] {
      if (completion) completion(error);
    });
    writing_.reset();
  }
  if (reading_) {
    queue_->submit([completion = std::move(*reading_)] {
      if (completion) completion(Bytes{});
    });
    reading_.reset();
  }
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
  DOVRA_EXPECT(onQueue());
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
  DOVRA_EXPECT(onQueue());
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
  auto content = std::make_shared<Bytes>(std::move(outbox_.front().content));
  writing_ = std::move(outbox_.front().completion);
  outbox_.pop_front();
  asio::async_write(
      *socket_, asio::buffer(*content),
      queue_->wrap([self = shared_from_this(), content](const std::error_code& error, std::size_t) {
        // Taken by cancel() when it came first.
        if (!self->writing_) return;
        auto completion = std::move(*self->writing_);
        self->writing_.reset();
        if (error && error != asio::error::operation_aborted) self->fail(error);
        if (completion) completion(portable(error));
        self->pump();
      }));
}

void Connection::Impl::readNext() {
  Incoming item = std::move(inbox_.front());
  inbox_.pop_front();
  reading_ = std::move(item.completion);
  auto buffer = std::make_shared<Bytes>(item.maximum);
  // A read satisfied by nothing would end at once, so ask for one byte at
  // least unless nothing at all was asked for.
  const std::size_t least = std::max<std::size_t>(item.minimum, item.maximum > 0 ? 1 : 0);
  asio::async_read(*socket_, asio::buffer(*buffer), asio::transfer_at_least(least),
                   queue_->wrap([self = shared_from_this(), buffer](const std::error_code& error,
                                                                    std::size_t count) {
                     // Taken by cancel() when it came first.
                     if (!self->reading_) return;
                     auto completion = std::move(*self->reading_);
                     self->reading_.reset();
                     buffer->resize(count);
                     if (error && !isQuietEnd(error)) self->fail(error);
                     if (completion) completion(std::move(*buffer));
                     self->pump();
                   }));
}

void Connection::Impl::report(ConnectionState state) {
  // A copy, because the handler may replace or clear itself.
  const auto handler = stateHandler_;
  if (handler) handler(state);
}

void Connection::Impl::cancel() {
  DOVRA_EXPECT(onQueue());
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
  closeSocket();
}

void Connection::Impl::queueClosed() {
  // Nothing of the queue runs any more, so nothing is reported: just let go.
  cancelled_ = true;
  if (resolver_) resolver_->cancel();
  closeSocket();
  writing_.reset();
  reading_.reset();
  outbox_.clear();
  inbox_.clear();
  stateHandler_ = nullptr;
}

void Connection::Impl::closeSocket() {
  std::error_code ignored;
  if (socket_) socket_->close(ignored);
}

void Connection::Impl::release() {
  if (!started_ || queue_->isCurrent()) return cancel();
  // On a closed queue nothing is posted, and queueClosed() has let go.
  queue_->submit([self = shared_from_this()] { self->cancel(); });
}

std::shared_ptr<Connection> Connection::make(std::string host, std::uint16_t port) {
  return ConnectionAccess::make(std::make_shared<Impl>(std::move(host), port));
}

Connection::Connection(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

Connection::~Connection() {
  if (impl_) impl_->release();
}

void Connection::setStateHandler(StateHandler handler) {
  impl_->setStateHandler(std::move(handler));
}

void Connection::start(Queue& queue) { impl_->start(QueueAccess::of(queue)); }

void Connection::send(Bytes content, SendCompletion completion) {
  impl_->send(std::move(content), std::move(completion));
}

void Connection::receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) {
  impl_->receive(minimum, maximum, std::move(completion));
}

void Connection::cancel() { impl_->cancel(); }

std::optional<IpAddress> Connection::peer() const { return impl_->peer; }

std::optional<IpAddress> Connection::local() const { return impl_->local; }

}  // namespace dovra::transport

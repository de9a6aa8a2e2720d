#include <chrono>
#include <stdexcept>

#include "base/contract.h"
#include "link/connection_impl.h"
#include "link/listener_impl.h"
#include "link/transport.h"

namespace dovra::transport {

using asio::ip::tcp;

namespace {

// A listener that cannot accept (out of descriptors, say) tries again after
// this pause instead of spinning on the same error.
constexpr auto kAcceptRetryDelay = std::chrono::milliseconds(100);

}  // namespace

void Listener::Impl::start(const std::shared_ptr<Queue::Impl>& queue) {
  if (started_) throw std::logic_error("listener started twice");
  started_ = true;
  queue_ = queue;
  queue_->bind(shared_from_this());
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
      queue_->wrap([self = shared_from_this()](const std::error_code& error, tcp::socket socket) {
        self->accepted(error, std::move(socket));
      }));
}

void Listener::Impl::accepted(const std::error_code& error, tcp::socket socket) {
  if (closed_ || error == asio::error::operation_aborted) return;
  if (error) return retryLater();
  std::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  auto connection = ConnectionAccess::make(std::make_shared<Connection::Impl>(std::move(socket)));
  // Unhandled, the connection is dropped here, which closes it.
  const auto handler = connectionHandler;
  if (handler) handler(std::move(connection));
  if (!closed_) accept();
}

void Listener::Impl::retryLater() {
  retry_->expires_after(kAcceptRetryDelay);
  retry_->async_wait(queue_->wrap([self = shared_from_this()](const std::error_code& error) {
    if (!error && !self->closed_) self->accept();
  }));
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
  DOVRA_EXPECT(!started_ || queue_->isCurrent());
  if (closed_) return;
  close();
  if (!started_) return;
  const bool posted = queue_->submit([self = shared_from_this()] {
    self->report(ListenerState::cancelled);
    self->dropHandlers();
  });
  if (!posted) dropHandlers();
}

void Listener::Impl::queueClosed() {
  // Nothing of the queue runs any more, so nothing is reported.
  close();
  dropHandlers();
}

void Listener::Impl::release() {
  if (!started_) return;
  // Quietly: whoever destroys the listener wants no more of its reports.
  auto quiet = [self = shared_from_this()] { self->queueClosed(); };
  if (queue_->isCurrent()) {
    quiet();
  } else {
    // On a closed queue nothing is posted, and queueClosed() has run.
    queue_->submit(std::move(quiet));
  }
}

Listener::Listener(std::uint16_t port) : impl_(std::make_shared<Impl>(port)) {}

Listener::~Listener() { impl_->release(); }

void Listener::setStateHandler(StateHandler handler) { impl_->stateHandler = std::move(handler); }

void Listener::setNewConnectionHandler(ConnectionHandler handler) {
  impl_->connectionHandler = std::move(handler);
}

void Listener::start(Queue& queue) { impl_->start(QueueAccess::of(queue)); }

void Listener::cancel() { impl_->cancel(); }

std::uint16_t Listener::port() const { return impl_->bound.load(); }

}  // namespace dovra::transport

// What the receiver does with each phone connection: admit or refuse it,
// bound its life, read one frame, open it, store it, acknowledge, close.

#include "link/frame.h"
#include "link/heap.h"
#include "link/sealed_box.h"
#include "receiver/home_network.h"
#include "receiver/receiver.h"

namespace dovra {

using transport::Connection;
using transport::ConnectionState;

bool Receiver::fromHomeNetwork(const Connection& connection) const {
  const std::optional<IpAddress> peer = options_.peer(connection);
  return peer && onHomeNetwork(*peer);
}

void Receiver::accept(std::shared_ptr<Connection> connection) {
  // Refused because the peer is not on the home network: closed before a
  // byte of it is read, it never takes a slot from the phone.
  if (!fromHomeNetwork(*connection)) {
    connection->cancel();
    return;
  }
  // Refused because every slot is taken.
  if (active_ >= options_.connectionLimit) {
    connection->cancel();
    return;
  }
  ++active_;
  // Every admitted connection reaches the cancelled state exactly once,
  // which gives its slot back.
  std::weak_ptr<Receiver> weak = weak_from_this();
  connection->setStateHandler([weak](ConnectionState state) {
    if (state != ConnectionState::cancelled) return;
    if (auto self = weak.lock()) --self->active_;
  });
  connection->start(queue_);
  // Never withdrawn: on a connection already gone it finds nothing to do.
  std::weak_ptr<Connection> deadline = connection;
  queue_.after(options_.deadline, [deadline] {
    if (auto open = deadline.lock()) open->cancel();
  });
  DovraLink::receive(connection,
                     [self = shared_from_this(), connection](std::optional<Bytes> body) {
                       self->handle(connection, std::move(body));
                     });
}

// Bad input from the network changes no text and no data: the connection is
// just closed without a reply.
void Receiver::handle(const std::shared_ptr<Connection>& connection, std::optional<Bytes> body) {
  if (!body) {
    connection->cancel();
    return;
  }
  auto plaintext = DovraLink::open(*body, key_);
  if (!plaintext) {
    connection->cancel();
    return;
  }
  // An empty plaintext is a probe: acknowledged, nothing stored.
  if (!plaintext->empty()) {
    try {
      // Stored now or already stored before: either way the batch is safe
      // here, so both are acknowledged alike.
      storage_.ingest(*plaintext);
    } catch (const std::exception&) {
      report(kWriteFailed);
      connection->cancel();
      return;
    }
    stats();
    heap::releaseFreed();
  }
  report(kConnected);
  reply(connection, *body);
}

// The acknowledgement covers the body exactly as it arrived, under the same
// key that opened it: nothing else runs on the queue in between.
void Receiver::reply(const std::shared_ptr<Connection>& connection, ByteView body) {
  const Digest tag = DovraLink::ack(body, key_);
  connection->send(DovraLink::frame(tag), [connection](std::error_code) { connection->cancel(); });
}

}  // namespace dovra

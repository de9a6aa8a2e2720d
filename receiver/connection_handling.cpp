// What the receiver does with each phone connection: admit or refuse it,
// bound its life, read one frame, open it, store it, acknowledge, close.
// Each connection ends in exactly one diary outcome.

#include "base/heap.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "receiver/home_network.h"
#include "receiver/receiver.h"

namespace dovra {

using transport::Connection;
using transport::ConnectionState;

namespace {

// Counts one batch in ReceiverOptions::storing while it is being stored.
class Storing {
 public:
  explicit Storing(std::atomic<int>* count) : count_(count) {
    if (count_) ++*count_;
  }
  ~Storing() {
    if (count_) --*count_;
  }
  Storing(const Storing&) = delete;
  Storing& operator=(const Storing&) = delete;

 private:
  std::atomic<int>* count_;
};

}  // namespace

void Receiver::accept(std::shared_ptr<Connection> connection) {
  const std::optional<IpAddress> peer = options_.peer(*connection);
  std::string peerText = peer ? peer->text() : std::string();
  // Refused because the peer is not on the home network: closed before a
  // byte of it is read, it never takes a slot from the phone.
  if (!peer || !onHomeNetwork(*peer)) {
    connection->cancel();
    note(Outcome::notHomeNetwork, std::move(peerText));
    return;
  }
  // Refused because every slot is taken.
  if (active_ >= options_.connectionLimit) {
    connection->cancel();
    note(Outcome::busy, std::move(peerText));
    return;
  }
  admit(connection, std::move(peerText));
}

void Receiver::admit(const std::shared_ptr<Connection>& connection, std::string peer) {
  ++active_;
  auto visit = std::make_shared<Visit>(Visit{.peer = std::move(peer)});
  // The deadline. The read it cuts short completes after this task, and
  // finds the flag.
  std::weak_ptr<Connection> open = connection;
  Queue::Delay deadline = queue_.after(options_.deadline, [open, visit] {
    if (auto live = open.lock()) {
      visit->timedOut = true;
      live->cancel();
    }
  });
  // Every admitted connection reaches the cancelled state exactly once,
  // which gives its slot back. Its deadline would find nothing to do from
  // then on, so it goes too, and with it what it holds: left to fire, a
  // flood of short connections kept 35 seconds of them. What they freed
  // goes back to the system once they stop ending.
  std::weak_ptr<Receiver> weak = weak_from_this();
  connection->setStateHandler([weak, deadline](ConnectionState state) mutable {
    if (state != ConnectionState::cancelled) return;
    deadline.cancel();
    if (auto self = weak.lock()) {
      --self->active_;
      heap::releaseFreedSoon(self->queue_);
    }
  });
  connection->start(queue_);
  DovraLink::receive(connection,
                     [self = shared_from_this(), connection, visit](std::optional<Bytes> body) {
                       self->handle(connection, *visit, std::move(body));
                     });
}

// Bad input from the network changes no text and no data: the connection is
// just closed without a reply.
void Receiver::handle(const std::shared_ptr<Connection>& connection, const Visit& visit,
                      std::optional<Bytes> body) {
  if (!body) {
    connection->cancel();
    // The frame reader cannot tell a bad length from an early close.
    note(visit.timedOut ? Outcome::timedOut : Outcome::noFrame, visit.peer);
    return;
  }
  auto plaintext = DovraLink::open(*body, key_);
  if (!plaintext) {
    connection->cancel();
    note(unopened(*body), visit.peer);
    return;
  }
  // An empty plaintext is a probe: acknowledged, nothing stored.
  if (plaintext->empty()) {
    note(Outcome::probe, visit.peer);
  } else if (!store(*connection, visit, *plaintext)) {
    connection->cancel();
    return;
  }
  report(ReceiverState::connected);
  reply(connection, *body);
}

Outcome Receiver::unopened(ByteView body) const {
  // Refused all the same: only the diary tells the two apart.
  const bool previous = previousKey_ && DovraLink::open(body, *previousKey_);
  return previous ? Outcome::previousKey : Outcome::unknownKey;
}

bool Receiver::store(const Connection& connection, const Visit& visit, ByteView plaintext) {
  IngestOutcome outcome;
  try {
    const Storing storing(options_.storing.get());
    outcome = storage_->ingest(plaintext);
  } catch (const DovraError& error) {
    report(ReceiverState::writeFailed);
    const bool refused = error.kind() == DovraError::invalid;
    note(refused ? Outcome::refused : Outcome::writeFailed, visit.peer, error.reason());
    return false;
  } catch (const std::exception&) {
    report(ReceiverState::writeFailed);
    note(Outcome::writeFailed, visit.peer);
    return false;
  }
  // Stored now or already stored before: either way the batch is safe here,
  // so both are acknowledged alike.
  if (outcome.status == IngestOutcome::stored) {
    // A batch over loopback (a try-out on this computer) says nothing of the
    // address a phone dials: it is no batch's address.
    const std::optional<IpAddress> local = connection.local();
    if (local && !loopback(*local)) journal_.storedOn(local->text());
    journal_.storedBy(outcome.device, options_.clock(), visit.peer);
  }
  note(outcome.status == IngestOutcome::stored ? Outcome::stored : Outcome::alreadyStored,
       visit.peer);
  stats();
  heap::releaseFreed();
  return true;
}

// The acknowledgement covers the body exactly as it arrived, under the same
// key that opened it: nothing else runs on the queue in between.
void Receiver::reply(const std::shared_ptr<Connection>& connection, ByteView body) {
  const Digest tag = DovraLink::ack(body, key_);
  connection->send(DovraLink::frame(tag), [connection](std::error_code) { connection->cancel(); });
}

}  // namespace dovra

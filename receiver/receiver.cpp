/*
 * Brings the receiver up, keeps a listener in place, and passes state, counts and diary to the
 * callbacks, working on one serial queue. start() posts listen(), whose handlers lead to
 * listenerState() and accept(); a failure schedules listen() again. Tasks and handlers set up
 * after opening hold the receiver weakly, so a pending retry does not keep it alive.
 */
#include "receiver/receiver.h"

#include "link/frame.h"
#include "link/sealed_box.h"

namespace dovra {

using transport::Connection;
using transport::ConnectionState;
using transport::ListenerState;

void Receiver::open(Executor& executor, const std::filesystem::path& directory, const LinkKey& key,
                    ReceiverOptions options, Opened opened) {
  std::shared_ptr<Receiver> receiver(new Receiver(executor, key, std::move(options)));
  // Taken before the capture below moves `receiver` away. The task then owns the object whose
  // queue it runs on.
  Queue& queue = receiver->queue_;
  queue.post([receiver = std::move(receiver), directory, opened = std::move(opened)]() mutable {
    std::optional<std::chrono::system_clock::time_point> last;
    try {
      receiver->storage_ = receiver->options_.openStorage(directory, receiver->options_.clock);
    } catch (const std::exception&) {
      // Gone here, on its own queue, which lets this task run to its end.
      receiver.reset();
    }
    // A separate try, so that an unreadable receipt leaves `last` empty without discarding a
    // receiver whose storage did open.
    try {
      if (receiver) last = receiver->storage_->lastReceipt();
    } catch (const std::exception&) {
    }
    opened(std::move(receiver), last);
  });
}

std::shared_ptr<Receiver> Receiver::make(Executor& executor, const std::filesystem::path& directory,
                                         const LinkKey& key, ReceiverOptions options) {
  // Plain new because the constructor is private, out of reach of std::make_shared.
  std::shared_ptr<Receiver> receiver(new Receiver(executor, key, std::move(options)));
  receiver->storage_ = receiver->options_.openStorage(directory, receiver->options_.clock);
  return receiver;
}

Receiver::Receiver(Executor& executor, const LinkKey& key, ReceiverOptions options)
    : options_(std::move(options)), key_(key), queue_(executor, "dovra.receiver") {}

Receiver::~Receiver() = default;

void Receiver::start() {
  std::weak_ptr<Receiver> weak = weak_from_this();
  queue_.post([weak] {
    if (auto self = weak.lock()) self->listen();
  });
}

void Receiver::listen() {
  // The failed one goes here, in a task of its own, not within its report.
  listener_ = std::make_unique<transport::Listener>(options_.port);
  std::weak_ptr<Receiver> weak = weak_from_this();
  // The receiver owns the listener, so a strong capture in its handlers would form a cycle that
  // keeps both alive.
  listener_->setStateHandler([weak](ListenerState state) {
    if (auto self = weak.lock()) self->listenerState(state);
  });
  listener_->setNewConnectionHandler([weak](std::shared_ptr<Connection> connection) {
    if (auto self = weak.lock()) self->accept(std::move(connection));
  });
  listener_->start(queue_);
}

void Receiver::rotate(const LinkKey& key, std::function<void()> inForce) {
  std::weak_ptr<Receiver> weak = weak_from_this();
  queue_.post([weak, key, inForce = std::move(inForce)] {
    auto self = weak.lock();
    if (!self) return;
    // Saved before it is overwritten. Only one step back is kept: after rotating from A to B to C,
    // a body sealed with B is noted as previousKey and one sealed with A as unknownKey.
    self->previousKey_ = self->key_;
    self->key_ = key;
    if (inForce) inForce();
  });
}

std::int64_t Receiver::active() {
  std::int64_t count = 0;
  queue_.sync([this, &count] { count = active_; });
  return count;
}

void Receiver::listenerState(ListenerState state) {
  switch (state) {
    case ListenerState::waiting:
    case ListenerState::failed:
      listenerFailed();
      break;
    case ListenerState::ready:
      // Stored before the report, so a callback that reads port() on `ready` already sees the
      // bound port.
      port_.store(listener_->port());
      if (listening_ != ReceiverState::ready) {
        listening_ = ReceiverState::ready;
        report(ReceiverState::ready);
        stats();
      }
      // After the state, as the holder is told before it on a failure: the
      // holder goes with the state that names the port held.
      if (holder_) {
        holder_.reset();
        holder(std::nullopt);
      }
      break;
    case ListenerState::setup:
    case ListenerState::cancelled:
      break;
  }
}

void Receiver::listenerFailed() {
  port_.store(0);
  const auto owner = options_.portOwner(options_.port);
  // Looked up on each failed attempt, apart from the state below: if the holder changes from uid
  // 1000 to 1001 between retries, the new one is told although `waiting` is not reported again.
  if (owner != holder_) {
    holder_ = owner;
    holder(owner);
  }
  // The count and the last receipt come from the database whether or not
  // the port is held.
  if (listening_ != ReceiverState::waiting) {
    listening_ = ReceiverState::waiting;
    report(ReceiverState::waiting);
    stats();
  }
  std::weak_ptr<Receiver> weak = weak_from_this();
  // Each failure schedules one new attempt, and listen() replaces the failed listener when it
  // runs.
  queue_.after(options_.listenRetry, [weak] {
    if (auto self = weak.lock()) self->listen();
  });
}

// Each value is read in its own try, so one failing query leaves its field at the default and the
// others still go out.
void Receiver::stats() {
  ReceiverCounts counts;
  try {
    counts.samples = storage_->sampleCount();
  } catch (const std::exception&) {
  }
  try {
    counts.lastReceipt = storage_->lastReceipt();
  } catch (const std::exception&) {
  }
  try {
    if (!phonesRead_) counts.phones = storage_->phoneReceipts();
    // Reached only if the read did not throw, so a failed read is tried again at the next call.
    // After a success, later counts leave `phones` unset.
    phonesRead_ = true;
  } catch (const std::exception&) {
  }
  received(counts);
}

void Receiver::note(Outcome outcome, std::string peer, std::optional<DovraError::Reason> reason) {
  // Recorded before the pacer is asked, so a snapshot delivered right away includes this outcome.
  // Entries carry the wall-clock time from the options, while pacing uses the steady clock, which
  // a change of the system time does not disturb.
  journal_.record(outcome, options_.clock(), std::move(peer), reason);
  const DiaryPacer::Decision decision = pacer_.changed(DiaryPacer::Clock::now());
  if (decision.deliverNow) diary(journal_.snapshot());
  if (decision.askAgainAfter) {
    std::weak_ptr<Receiver> weak = weak_from_this();
    queue_.after(*decision.askAgainAfter, [weak] {
      if (auto self = weak.lock()) self->diaryDue();
    });
  }
}

void Receiver::diaryDue() {
  // Takes the snapshot now, not when the delay was set, so outcomes noted in between are included.
  if (pacer_.due(DiaryPacer::Clock::now())) diary(journal_.snapshot());
}

}  // namespace dovra

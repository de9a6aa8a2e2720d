#include "receiver/receiver.h"

#include <ctime>
#include <future>

#include "link/frame.h"
#include "link/sealed_box.h"

namespace dovra {

using transport::Connection;
using transport::ConnectionState;
using transport::ListenerState;

std::string ReceiverOptions::localDisplay(std::chrono::system_clock::time_point time) {
  std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::shared_ptr<Receiver> Receiver::make(Executor& executor, const std::filesystem::path& directory,
                                         const LinkKey& key, ReceiverOptions options) {
  return std::shared_ptr<Receiver>(new Receiver(executor, directory, key, std::move(options)));
}

Receiver::Receiver(Executor& executor, const std::filesystem::path& directory, const LinkKey& key,
                   ReceiverOptions options)
    : options_(std::move(options)),
      storage_(directory, options_.clock),
      listener_(options_.port),
      key_(key),
      queue_(executor, "dovra.receiver") {}

Receiver::~Receiver() = default;

void Receiver::start() {
  std::weak_ptr<Receiver> weak = weak_from_this();
  listener_.setStateHandler([weak](ListenerState state) {
    if (auto self = weak.lock()) self->listenerState(state);
  });
  listener_.setNewConnectionHandler([weak](std::shared_ptr<Connection> connection) {
    if (auto self = weak.lock()) self->accept(std::move(connection));
  });
  listener_.start(queue_);
}

void Receiver::rotate(const LinkKey& key) {
  queue_.sync([this, key] {
    previousKey_ = key_;
    key_ = key;
  });
}

std::optional<std::chrono::system_clock::time_point> Receiver::lastReceipt() {
  std::optional<std::chrono::system_clock::time_point> last;
  queue_.sync([this, &last] {
    try {
      last = storage_.lastReceipt();
    } catch (const std::exception&) {
    }
  });
  return last;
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
      report(kCannotListen);
      break;
    case ListenerState::ready:
      report(kReceiving);
      stats();
      break;
    case ListenerState::setup:
    case ListenerState::cancelled:
      break;
  }
}

void Receiver::stats() {
  std::string count = kNoCount;
  std::string last = kNoSync;
  try {
    count = std::to_string(storage_.sampleCount());
  } catch (const std::exception&) {
  }
  try {
    if (auto instant = storage_.lastReceipt()) last = options_.display(*instant);
  } catch (const std::exception&) {
  }
  received(count, last);
}

void Receiver::note(Outcome outcome, std::string peer, std::optional<DovraError::Reason> reason) {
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
  if (pacer_.due(DiaryPacer::Clock::now())) diary(journal_.snapshot());
}

}  // namespace dovra

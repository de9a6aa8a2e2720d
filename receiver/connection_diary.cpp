/*
 * Keeps the latest details and a running count for each outcome in one snapshot, and paces its
 * delivery. A change either goes out at once or sets up one later due() call, which covers the
 * changes that gather until then.
 */
#include "receiver/connection_diary.h"

#include <utility>

namespace dovra {

void ConnectionDiary::record(Outcome outcome, std::chrono::system_clock::time_point at,
                             std::string peer, std::optional<DovraError::Reason> reason) {
  // The outcome's numeric value is the array index, so the enumerators must stay numbered from 0
  // and below kOutcomes.
  OutcomeEntry& entry = snapshot_.outcomes[static_cast<std::size_t>(outcome)];
  ++entry.count;
  entry.last = at;
  entry.peer = std::move(peer);
  const bool hasReason = outcome == Outcome::refused || outcome == Outcome::writeFailed;
  entry.reason = hasReason ? reason : std::nullopt;
}

void ConnectionDiary::storedOn(std::string localAddress) {
  snapshot_.lastBatchLocalAddress = std::move(localAddress);
}

void ConnectionDiary::storedBy(const std::string& device, std::chrono::system_clock::time_point at,
                               std::string peer) {
  snapshot_.phones[device] = {at, std::move(peer)};
}

DiaryPacer::Decision DiaryPacer::changed(Clock::time_point now) {
  pending_ = true;
  // The pending ask will deliver this change too.
  if (asked_) return {};
  if (!lastDelivery_ || now - *lastDelivery_ >= kInterval) {
    lastDelivery_ = now;
    pending_ = false;
    return {.deliverNow = true, .askAgainAfter = std::nullopt};
  }
  asked_ = true;
  // With a delivery at 0 ms, a change at 120 ms asks for a call in 180 ms. Another at 200 ms gets
  // an empty decision and goes out with that same call.
  return {.deliverNow = false, .askAgainAfter = *lastDelivery_ + kInterval - now};
}

bool DiaryPacer::due(Clock::time_point now) {
  // Cleared before the early return: left set, it would make changed() return empty decisions from
  // then on.
  asked_ = false;
  if (!pending_) return false;
  lastDelivery_ = now;
  pending_ = false;
  return true;
}

}  // namespace dovra

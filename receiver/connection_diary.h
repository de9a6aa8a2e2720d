#pragma once

// The receiver's connection diary, kept apart from any I/O: what became of
// each connection since the process started, and when a snapshot of it may
// go out, so that a flood of connections sends only a few.
//
// Threading: no lock of its own; the receiver touches both classes only on
// its queue. Pure otherwise: every time is passed in.

#include <chrono>
#include <optional>
#include <string>

#include "receiver/diary.h"

namespace dovra {

class ConnectionDiary {
 public:
  // Counts one `outcome`, and makes it the last of its kind: at `at`, from
  // `peer` ("" when unknown), with `reason` (kept only for refused and
  // writeFailed; anything else has none).
  void record(Outcome outcome, std::chrono::system_clock::time_point at, std::string peer,
              std::optional<DovraError::Reason> reason = std::nullopt);
  // The local address the last stored batch arrived on.
  void storedOn(std::string localAddress);
  // The phone `device` had a batch stored at `at`, from `peer`.
  void storedBy(const std::string& device, std::chrono::system_clock::time_point at,
                std::string peer);

  const DiarySnapshot& snapshot() const { return snapshot_; }

 private:
  DiarySnapshot snapshot_;
};

// Decides when the diary goes out: at once for a change after a quiet spell,
// otherwise once per interval, always with the latest state.
class DiaryPacer {
 public:
  using Clock = std::chrono::steady_clock;

  // At most one delivery per interval.
  static constexpr std::chrono::milliseconds kInterval{300};

  struct Decision {
    bool deliverNow = false;
    // Ask due() after this delay; set only when no earlier ask is pending.
    std::optional<Clock::duration> askAgainAfter;
  };

  // Something changed at `now`.
  Decision changed(Clock::time_point now);
  // The delay given by changed() has passed: true when a delivery is due,
  // which the caller then makes.
  bool due(Clock::time_point now);

 private:
  std::optional<Clock::time_point> lastDelivery_;
  bool pending_ = false;  // a change not yet delivered
  bool asked_ = false;    // a due() call is on its way
};

}  // namespace dovra

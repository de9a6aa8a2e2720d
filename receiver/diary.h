#pragma once

// What became of each connection since the process started: the snapshot
// the receiver hands to the app, which shows it to the user.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "storage/error.h"

namespace dovra {

// What became of one connection.
enum class Outcome : std::size_t {
  stored,          // batch stored
  alreadyStored,   // batch already stored
  probe,           // probe answered
  busy,            // refused: all slots were busy
  notHomeNetwork,  // refused: the peer is not on the home network
  noFrame,         // frame not received (length out of bounds, closed early)
  timedOut,        // timed out at the deadline
  previousKey,     // not opened with the current key, but with the one before the last reset
  unknownKey,      // not opened with the current key nor the previous one
  refused,         // batch refused by the storage (reason given)
  writeFailed,     // batch could not be written (reason given)
};

inline constexpr std::size_t kOutcomes = 11;

struct OutcomeEntry {
  std::int64_t count = 0;
  std::optional<std::chrono::system_clock::time_point> last;  // when the last one happened
  std::string peer;                          // its peer address as text, "" if unknown
  std::optional<DovraError::Reason> reason;  // refused and writeFailed only
};

// The last batch one phone had stored since the process started.
struct PhoneVisit {
  std::chrono::system_clock::time_point last;
  std::string peer;  // its peer address as text, "" if unknown
};

struct DiarySnapshot {
  std::array<OutcomeEntry, kOutcomes> outcomes;
  // Per phone (its batches' device text, "" for none), its last stored batch.
  std::map<std::string, PhoneVisit> phones;
  // The local address (as text, e.g. "192.168.1.20") on which the last batch was stored, if any.
  std::optional<std::string> lastBatchLocalAddress;
  const OutcomeEntry& operator[](Outcome o) const { return outcomes[static_cast<std::size_t>(o)]; }
};

}  // namespace dovra

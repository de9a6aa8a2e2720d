#pragma once

// What the receiver reports to the app: the state of its listener and of the
// last connection, and what the storage holds. The app turns them into the
// words the user reads.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace dovra {

enum class ReceiverState {
  ready,        // the listener accepts connections
  waiting,      // the listener cannot bind (the port is held) or failed, and tries again
  failed,       // the listener gave up (the receiver itself never does)
  connected,    // a phone's frame was opened and answered
  writeFailed,  // a batch could not be stored
};

// What the storage holds, after each change of the listener's state (ready,
// or waiting to try again) and after each stored batch.
struct ReceiverCounts {
  // The number of live samples; nothing when it cannot be read.
  std::optional<std::int64_t> samples;
  // The receipt time of the newest stored batch; nothing before the first
  // batch, or when it cannot be read.
  std::optional<std::chrono::system_clock::time_point> lastReceipt;
  // Each phone's newest receipt time, by its batches' device text: read
  // once, with the first counts; empty in later ones (the diary's phones
  // carry each batch stored since).
  std::map<std::string, std::chrono::system_clock::time_point> phones;

  bool operator==(const ReceiverCounts&) const = default;
};

}  // namespace dovra

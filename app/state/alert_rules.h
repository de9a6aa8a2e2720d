#pragma once

// The rules that decide when Dovra alerts the user: pure functions of the
// receiver's diary, the database's last receipt, the computer's addresses and
// a time passed in, so tests drive them with a clock of their own.
//
// Threading: pure; the app calls them on the main thread.

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "receiver/diary.h"

namespace dovra {

using WallTime = std::chrono::system_clock::time_point;

// The kinds of alert; each has its own cause.
enum class Alert : std::size_t {
  previousKey,     // a phone still seals with the key from before a reset
  quietPhone,      // no batch stored for kQuietAfter
  addressChanged,  // the address the phone was using is gone
  writeFailed,     // the last batch could not be written
};
inline constexpr std::size_t kAlerts = 4;

// The phone counts as quiet once no batch was stored for this long.
inline constexpr std::chrono::hours kQuietAfter{24};

// True when a batch was ever stored (`lastReceipt`) and none since
// kQuietAfter before `now`.
bool quietPhone(std::optional<WallTime> lastReceipt, WallTime now);

// A phone given up on: none of its batches came for this long, so it is no
// longer watched for being quiet.
inline constexpr std::chrono::days kGivenUpAfter{30};

// The phones (by device text) whose last batch came within kGivenUpAfter
// before `now`, newest first: the phones that still send.
std::vector<std::string> sendingPhones(const std::map<std::string, WallTime>& lastByPhone,
                                       WallTime now);
// Of the sending phones, those with no batch for kQuietAfter, each with the
// time of its last batch, in device order.
std::vector<std::pair<std::string, WallTime>> quietPhones(
    const std::map<std::string, WallTime>& lastByPhone, WallTime now);

// The address to tell the user when the one the last batch arrived on
// (`lastBatchAddress`) is no longer among `current`: the first of `current`.
// Nothing while that address is still there, before the first batch, or when
// the computer has no address to name at all.
std::optional<std::string> movedAddress(const std::optional<std::string>& lastBatchAddress,
                                        const std::vector<std::string>& current);

// A phone sealed with the previous key more recently than anything was
// answered under the current one: it has not scanned the new code yet.
bool previousKeyStands(const DiarySnapshot& diary);

// The last write failed more recently than a batch was stored (outcome
// stored). A batch found already stored does not count: it wrote nothing,
// and anyone who recorded a frame can send it again.
bool writeFailedStands(const DiarySnapshot& diary);

// The later of the database's last receipt and the diary's last stored
// batch: the diary knows of batches stored since the database was read.
std::optional<WallTime> latestReceipt(std::optional<WallTime> fromDatabase,
                                      const DiarySnapshot& diary);

}  // namespace dovra

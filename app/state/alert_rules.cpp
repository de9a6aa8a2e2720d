#include "app/state/alert_rules.h"

#include <algorithm>
#include <functional>

namespace dovra {
namespace {

// A time that never happened sorts before every time that did.
bool newer(const std::optional<WallTime>& a, const std::optional<WallTime>& b) {
  return a && (!b || *a > *b);
}

std::optional<WallTime> latest(std::initializer_list<std::optional<WallTime>> times) {
  std::optional<WallTime> result;
  for (const auto& time : times) {
    if (newer(time, result)) result = time;
  }
  return result;
}

}  // namespace

bool quietPhone(std::optional<WallTime> lastReceipt, WallTime now) {
  return lastReceipt && now - *lastReceipt >= kQuietAfter;
}

std::vector<std::string> sendingPhones(const std::map<std::string, WallTime>& lastByPhone,
                                       WallTime now) {
  std::vector<std::pair<WallTime, std::string>> sending;
  for (const auto& [device, last] : lastByPhone) {
    if (now - last < kGivenUpAfter) sending.emplace_back(last, device);
  }
  std::sort(sending.begin(), sending.end(), std::greater<>());
  std::vector<std::string> devices;
  for (auto& [last, device] : sending) devices.push_back(std::move(device));
  return devices;
}

std::vector<std::pair<std::string, WallTime>> quietPhones(
    const std::map<std::string, WallTime>& lastByPhone, WallTime now) {
  std::vector<std::pair<std::string, WallTime>> quiet;
  for (const auto& [device, last] : lastByPhone) {
    if (now - last < kGivenUpAfter && now - last >= kQuietAfter) quiet.emplace_back(device, last);
  }
  return quiet;
}

std::optional<std::string> movedAddress(const std::optional<std::string>& lastBatchAddress,
                                        const std::vector<std::string>& current) {
  if (!lastBatchAddress || current.empty()) return std::nullopt;
  if (std::ranges::find(current, *lastBatchAddress) != current.end()) return std::nullopt;
  return current.front();
}

bool previousKeyStands(const DiarySnapshot& diary) {
  // A probe or a batch under the current key shows the phone scanned anew.
  const auto answered = latest({diary[Outcome::stored].last, diary[Outcome::alreadyStored].last,
                                diary[Outcome::probe].last});
  return newer(diary[Outcome::previousKey].last, answered);
}

bool writeFailedStands(const DiarySnapshot& diary) {
  // A batch already stored writes nothing, and a frame recorded on the
  // network and sent again arrives as one: it says nothing of the disk.
  return newer(diary[Outcome::writeFailed].last, diary[Outcome::stored].last);
}

std::optional<WallTime> latestReceipt(std::optional<WallTime> fromDatabase,
                                      const DiarySnapshot& diary) {
  return latest({fromDatabase, diary[Outcome::stored].last});
}

}  // namespace dovra

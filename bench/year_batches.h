#pragma once

// A year of a phone's data as the batches it sends: 1.5 million samples
// over 365 days in about 50,000 batches, one sync every ten minutes unless
// the phone was out of reach (then the next sync carries both windows);
// further years of 365 days each carry on in the same way, one after the
// other.
// Heart rate 45 %, steps 15 % (from the phone and from the watch), active
// energy 15 %, walking distance 10 %, heart-rate variability, oxygen
// saturation 5 % each, respiratory rate 4 %, sleep 1 % (text-valued, at
// night). Steps, energy and distance come by day, sleep by night, in the
// owner's zone (UTC+8), and heart rate is lower at night; every time text
// is the phone's UTC form. A few batches re-send samples of the batch
// before with new values, and delete others.
//
// A second phone of the household (kSecondPhone) sends only steps and heart
// rate, under its own device text, more steps and a faster heart.
//
// Deterministic: the same seed gives the same batches, byte for byte.

#include <chrono>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench/generated_batch.h"
#include "link/records.h"
#include "link/timestamp.h"

namespace dovra::bench {

inline constexpr int kYearDays = 365;
inline constexpr std::chrono::minutes kSyncEvery{10};
inline constexpr std::int64_t kYearSamples = 1'500'000;
// The first sync window starts at 2024-05-01T00:00:00Z.
inline constexpr std::chrono::sys_seconds kYearStart{std::chrono::seconds(1714521600)};

struct YearKind {
  const char* type;
  const char* unit;  // none for sleep
  double share;      // of all samples
  enum When { allDay, byDay, byNight } when;
  double low, high, scale;  // values in steps of 1/scale
  int seconds;              // how long a sample lasts, at most
};

inline constexpr YearKind kYearKinds[] = {
    {"HKQuantityTypeIdentifierHeartRate", "count/min", 0.45, YearKind::allDay, 48, 175, 1, 0},
    {"HKQuantityTypeIdentifierStepCount", "count", 0.15, YearKind::byDay, 0, 1400, 1, 600},
    {"HKQuantityTypeIdentifierActiveEnergyBurned", "kcal", 0.15, YearKind::byDay, 0.05, 40, 1000,
     600},
    {"HKQuantityTypeIdentifierDistanceWalkingRunning", "km", 0.10, YearKind::byDay, 0.001, 1.1,
     1000, 600},
    {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "ms", 0.05, YearKind::allDay, 12, 140, 10,
     60},
    {"HKQuantityTypeIdentifierOxygenSaturation", "%", 0.05, YearKind::allDay, 0.91, 1, 100, 0},
    {"HKQuantityTypeIdentifierRespiratoryRate", "count/min", 0.04, YearKind::allDay, 11, 21, 2, 0},
    {"HKCategoryTypeIdentifierSleepAnalysis", nullptr, 0.01, YearKind::byNight, 0, 0, 0, 600},
};

inline constexpr const YearKind& kHeartRate = kYearKinds[0];

inline constexpr const char* kSleepStages[] = {
    "HKCategoryValueSleepAnalysisAsleepCore", "HKCategoryValueSleepAnalysisAsleepDeep",
    "HKCategoryValueSleepAnalysisAsleepREM", "HKCategoryValueSleepAnalysisAwake",
    "HKCategoryValueSleepAnalysisInBed"};

inline constexpr Source kPhone{"Lin's iPhone", "com.apple.health.8F0C1E6A", "iPhone"};
inline constexpr Source kWatch{"Lin's Apple Watch", "com.apple.health.2B7D9A41", "Apple Watch"};

// Who sends a year: the batches' device text, the phone's and the watch's
// sources, which kinds it sends (by index in kYearKinds), and how its steps
// and heart rate differ from the first phone's.
struct YearPhone {
  const char* device;
  Source phone, watch;
  unsigned kinds;  // bit k: sends kYearKinds[k]
  double stepsScale, heartShift;
};

inline constexpr YearPhone kFirstPhone{kPhone.device, kPhone, kWatch, 0xff, 1, 0};
inline constexpr YearPhone kSecondPhone{"Mei's iPhone",
                                        {"Mei iPhone", "com.apple.health.5C3A7E12", "iPhone"},
                                        {"Mei iPhone", "com.apple.health.5C3A7E12", "iPhone"},
                                        0x03,
                                        1.6,
                                        22};

// Hands out the batches of `years` years in sync order. More years begin
// with the same batches as fewer, all but the last one of the shorter run
// (which, out of reach at its end, would carry on into the next year).
class YearBatches {
 public:
  explicit YearBatches(std::uint64_t seed = 20240501, const YearPhone& phone = kFirstPhone,
                       int years = 1)
      : random_(seed), phone_(phone), windows_(windows() * years) {
    // A kind active in n of the day's hours spreads its share of the year
    // over n/24 of the windows.
    for (std::size_t k = 0; k < std::size(kYearKinds); ++k) {
      int hours = 0;
      for (int h = 0; h < 24; ++h)
        hours += active(kYearKinds[k], kYearStart + std::chrono::hours(h));
      perWindow_[k] = kYearSamples * kYearKinds[k].share / (windows() * (hours / 24.0));
    }
  }

  // Sync windows in one year.
  static constexpr int windows() {
    return static_cast<int>(std::chrono::days(kYearDays) / kSyncEvery);
  }

  // The next batch and the time it was received, or nothing after the last year.
  std::optional<std::pair<SyncBatch, std::chrono::system_clock::time_point>> next() {
    SyncBatch batch;
    std::chrono::sys_seconds end;
    do {
      if (window_ >= windows_) return std::nullopt;
      const auto start = kYearStart + kSyncEvery * window_++;
      end = start + kSyncEvery;
      addWindow(start, batch);
    } while (random_() % 20 == 0);  // out of reach: this window goes with the next
    batch.batchId = uuid(random_);
    batch.device = phone_.device;
    batch.sentAt = ISO8601::string(end + std::chrono::seconds(2));
    if (++batches_ % 997 == 0) reviseLast(batch);
    last_ = batch.samples;
    return std::pair{std::move(batch), end + std::chrono::seconds(3)};
  }

 private:
  static bool active(const YearKind& kind, std::chrono::sys_seconds at) {
    const auto hour = ((at.time_since_epoch() / std::chrono::hours(1)) + 8) % 24;
    if (kind.when == YearKind::byDay) return hour >= 7 && hour < 23;
    if (kind.when == YearKind::byNight) return hour >= 23 || hour < 7;
    return true;
  }

  void addWindow(std::chrono::sys_seconds start, SyncBatch& batch) {
    for (std::size_t k = 0; k < std::size(kYearKinds); ++k) {
      const YearKind& kind = kYearKinds[k];
      if ((phone_.kinds & (1u << k)) == 0 || !active(kind, start)) continue;
      due_[k] += perWindow_[k];
      for (; due_[k] >= 1; due_[k] -= 1) batch.samples.push_back(sample(kind, start));
    }
  }

  SyncSample sample(const YearKind& kind, std::chrono::sys_seconds window) {
    const bool steps = &kind == &kYearKinds[1];
    const Source& source = steps && random_() % 100 < 45 ? phone_.phone : phone_.watch;
    const auto start = window + std::chrono::seconds(random_() % 600);
    const auto seconds = kind.seconds == 0 ? 0 : 1 + random_() % kind.seconds;
    SyncSample s{.uuid = uuid(random_),
                 .type = kind.type,
                 .startAt = ISO8601::string(start),
                 .endAt = ISO8601::string(start + std::chrono::seconds(seconds))};
    s.sourceName = source.name;
    s.sourceBundle = source.bundle;
    s.deviceName = source.device;
    s.metadata = {{"HKTimeZone", "Asia/Shanghai"}};
    if (kind.unit == nullptr) {
      s.valueText = kSleepStages[random_() % std::size(kSleepStages)];
      return s;
    }
    double v = value(kind, start);
    if (steps) v *= phone_.stepsScale;
    if (&kind == &kHeartRate) v += phone_.heartShift;
    s.value = std::round(v * kind.scale) / kind.scale;
    s.unit = kind.unit;
    if (&kind == &kHeartRate) s.metadata.emplace("HKMetadataKeyHeartRateMotionContext", "1");
    return s;
  }

  // Heart rate is low at night and high in one sample of twenty by day (a
  // walk, stairs); everything else anywhere in its range.
  double value(const YearKind& kind, std::chrono::sys_seconds at) {
    double low = kind.low, high = kind.high;
    if (&kind == &kHeartRate) {
      const bool night = active(kYearKinds[7], at), busy = random_() % 20 == 0;
      low = night ? 48 : busy ? 105 : 58;
      high = night ? 68 : busy ? 175 : 100;
    }
    return std::uniform_real_distribution<double>(low, high)(random_);
  }

  // Edits on the phone: new values for some samples of the batch before,
  // and the deletion of others.
  void reviseLast(SyncBatch& batch) {
    for (std::size_t i = 0; i < last_.size(); ++i) {
      SyncSample& earlier = last_[i];
      if (i % 3 == 0 && earlier.value) {
        earlier.value = *earlier.value + 1;
        batch.samples.push_back(earlier);
      } else if (i % 3 == 1) {
        batch.deleted.push_back({earlier.uuid, earlier.type});
      }
    }
  }

  std::mt19937_64 random_;
  YearPhone phone_;
  int windows_;  // of every year
  int window_ = 0;
  std::int64_t batches_ = 0;
  double perWindow_[std::size(kYearKinds)] = {};  // samples of each kind per active window
  double due_[std::size(kYearKinds)] = {};
  std::vector<SyncSample> last_;
};

}  // namespace dovra::bench

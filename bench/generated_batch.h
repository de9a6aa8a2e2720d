/*
 * makeBatch seeds one random engine and passes it by reference to uuid and sample, so the order of
 * the calls decides the content. sample picks a row of kKinds and a row of kSources independently,
 * while its index alone fixes the start time. The deletions are drawn last, with uuids of their
 * own. Adding, removing or moving a draw changes what follows it for a given seed.
 */
#pragma once

// A generated batch of realistic samples as large as one frame can carry,
// for the benchmarks.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "link/records.h"
#include "link/timestamp.h"

namespace dovra::bench {

inline constexpr std::size_t kSamples = 11500;  // as many as one frame holds
inline constexpr std::size_t kDeletions = 100;

struct Kind {
  const char* type;
  const char* unit;
  double low, high;
  double scale;      // values come in steps of 1/scale
  const char* text;  // a category sample carries text instead of a number
};

constexpr Kind kKinds[] = {
    {"quantity.heart_rate", "count/min", 48, 182, 1, nullptr},
    {"quantity.step_count", "count", 0, 2400, 1, nullptr},
    {"quantity.active_energy", "kcal", 0, 35, 1000, nullptr},
    {"quantity.walking_distance", "km", 0, 1.8, 100000, nullptr},
    {"quantity.heart_rate_variability", "ms", 12, 140, 100, nullptr},
    {"quantity.oxygen_saturation", "%", 0.9, 1, 100, nullptr},
    {"quantity.respiratory_rate", "count/min", 10, 22, 2, nullptr},
    {"category.sleep", nullptr, 0, 0, 0, "asleep"},
};

struct Source {
  const char* name;
  const char* bundle;
  const char* device;  // entered by hand in an app: no device
};

constexpr Source kSources[] = {
    {"Annas Watch", "com.example.watch", "watch-2"},
    {"Annas Telefon", "com.example.health", "phone-1"},
    {"Schlaf-Tagebuch", "org.example.sleep", nullptr},
};

// Formats two 64-bit draws as 36 upper-case characters plus the terminator. The masks make room
// for version 4 and the variant bits: a third group of ABCD becomes 4BCD, a fourth of FFFF becomes
// BFFF.
inline std::string uuid(std::mt19937_64& random) {
  const auto hi = random(), lo = random();
  char text[37];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>(hi >> 16) & 0xFFFF,
                (static_cast<unsigned>(hi) & 0x0FFF) | 0x4000,
                (static_cast<unsigned>(lo >> 48) & 0x3FFF) | 0x8000,
                static_cast<unsigned long long>(lo) & 0xFFFFFFFFFFFFull);
  return text;
}

inline SyncSample sample(std::mt19937_64& random, std::size_t index) {
  const Kind& kind = kKinds[random() % std::size(kKinds)];
  const Source& source = kSources[random() % std::size(kSources)];
  // Starts lie 45 s apart from 2024-05-01T00:00:00Z, so index 2 starts at 00:01:30. An end comes
  // 30 to 629 s later, so neighbours can overlap.
  const auto start =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1714521600 + 45 * index);
  SyncSample s;
  s.uuid = uuid(random);
  s.type = kind.type;
  s.startAt = ISO8601::string(start);
  s.endAt = ISO8601::string(start + std::chrono::seconds(30 + random() % 600));
  s.sourceName = source.name;
  s.sourceBundle = source.bundle;
  if (source.device) s.deviceName = source.device;
  s.metadata = {{"time_zone", "Europe/Berlin"}, {"user_entered", "0"}};
  if (kind.text) {
    s.valueText = kind.text;
  } else {
    std::uniform_real_distribution<double> value(kind.low, kind.high);
    // Rounds to the kind's step: a respiratory rate of 14.3 gives 28.6, then 29, then 14.5. The
    // sleep row's scale of 0 never gets here, as its text takes the other branch.
    s.value = std::round(value(random) * kind.scale) / kind.scale;
    s.unit = kind.unit;
  }
  // Compares addresses, so it means the first row of kKinds, whichever type stands there.
  if (&kind == &kKinds[0]) s.metadata["motion_context"] = std::to_string(random() % 3);
  if (random() % 4 == 0) s.metadata["sync_version"] = std::to_string(random() % 9);
  return s;
}

// The same batch for the same seed; another seed gives another batch id.
inline SyncBatch makeBatch(std::uint64_t seed = 20240501) {
  std::mt19937_64 random(seed);
  SyncBatch batch;
  batch.batchId = uuid(random);
  batch.device = "phone-1";
  batch.sentAt = "2024-05-05T16:03:07.250+02:00";
  for (std::size_t i = 0; i < kSamples; ++i) batch.samples.push_back(sample(random, i));
  for (std::size_t i = 0; i < kDeletions; ++i) {
    // Types go round in turn: 100 deletions over 8 kinds give the first four 13 each, the rest 12.
    batch.deleted.push_back(DeletedSample{uuid(random), kKinds[i % std::size(kKinds)].type});
  }
  return batch;
}

}  // namespace dovra::bench

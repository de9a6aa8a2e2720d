// Readers over a big-ish database while the receiver stores batches: every
// read is short, so no batch waits past its busy timeout and fails.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "reading/data_view.h"
#include "reading/reader.h"
#include "tests/reading/day_reference.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/environment.h"

namespace dovra {
namespace {

using testing_support::batchText;

std::string batchId(int k) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", k);
  return id;
}

// `count` samples of batch `k`, heart rate and steps over a few weeks; every
// third one replaces a sample of the batch before.
std::string samplesBatch(int k, int count) {
  std::vector<SyncSample> samples;
  for (int i = 0; i < count; ++i) {
    const bool replaces = k > 0 && i % 3 == 0;
    const std::string uuid = (replaces ? batchId(k - 1) : batchId(k)) + "-" + std::to_string(i);
    char at[32];
    std::snprintf(at, sizeof at, "2024-03-%02dT%02d:%02d:00Z", 1 + (k + i) % 28, i % 24, k % 60);
    samples.push_back({.uuid = uuid,
                       .type = i % 2 ? "quantity.heart_rate" : "quantity.step_count",
                       .startAt = at,
                       .endAt = at,
                       .value = 50.0 + (i * 7 + k) % 90,
                       .unit = "count",
                       .sourceName = i % 5 ? "iPhone" : "Watch"});
  }
  return batchText(batchId(k), samples);
}

TEST(ReadDuringIngest, NoBatchFailsWhileTheCacheIsBuiltOrTheSummaryRead) {
  test::EnvironmentGuard zone("TZ", "Europe/Berlin");
  const struct {
    const char* name;
    std::function<void(const std::filesystem::path& data, const std::filesystem::path& cache)> read;
  } readers[] = {
      {"the day cache, built anew each time",
       [](const auto& data, const auto& cache) {
         std::filesystem::remove_all(cache);
         DataView(data, cache).refresh();
       }},
      {"the summary", [](const auto& data, const auto&) { Reader(data).summary(); }},
  };
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    test::TempDir data, cache;
    Storage storage(data.path());
    for (int k = 0; k < 4; ++k) storage.ingest(view(samplesBatch(k, 1500)));

    std::atomic<bool> stop = false;
    std::atomic<int> reads = 0;
    std::atomic<bool> started = false;
    std::thread reading([&] {
      while (!stop) {
        started = true;
        reader.read(data.path(), cache.path() / "cache");
        ++reads;
      }
    });
    while (!started) std::this_thread::yield();
    for (int k = 4; k < 12; ++k) {
      EXPECT_NO_THROW(storage.ingest(view(samplesBatch(k, 300)))) << k;
    }
    while (reads < 2) std::this_thread::yield();
    stop = true;
    reading.join();

    // What the cache built during those writes comes to the same series.
    DataView after(data.path(), cache.path() / "cache");
    ASSERT_TRUE(after.refresh());
    test::Inspector db(layout::database(data.path()));
    for (const auto& [type, how] :
         {std::pair<std::string, Aggregate>{"quantity.heart_rate", Aggregate::range},
          {"quantity.step_count", Aggregate::sum}}) {
      testing_support::expectSameSeries(after.series(type, 0, 1LL << 50),
                                        testing_support::referenceAllPhones(db, type, how));
    }
  }
}

}  // namespace
}  // namespace dovra

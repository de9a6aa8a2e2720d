// The day cache built in the background: only when it is missing or far
// behind, making way for a batch being stored and for a shown data window,
// and stopped promptly when the warmer goes.

#include "app/data/cache_warmer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

#include "app/state/main_thread.h"
#include "base/queue.h"
#include "reading/data_view.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/qt_wait.h"

namespace dovra {
namespace {

using test::instant;
using test::onMainAndWait;

using test::kBuildChunks;
constexpr int kSamples = test::kBuildSamples;

const std::int64_t kFarBehind = CacheWarmerOptions{}.farBehind;

// Long enough for a build that went on regardless to take a chunk.
constexpr auto kLongEnough = 3 * CacheWarmer::kPause;

// Every file of the folder with its bytes.
std::map<std::string, std::string> contents(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = {std::istreambuf_iterator<char>(in), {}};
  }
  return files;
}

class CacheWarmerTest : public ::testing::Test, public test::DataFixture {
 protected:
  void storeBatches(int from, int count, int samples) {
    for (int id = from; id < from + count; ++id) {
      store(test::heartRateBatch(id, samples), instant(2025, 1, 30, 8, 0, id, 0));
    }
  }
  void buildNow() {
    DataView view(model->dataFolder(), cache.path());
    ASSERT_TRUE(view.refresh());
  }

  // A warmer that starts at once and counts its chunks; `then` runs after
  // each chunk, on the read side.
  std::unique_ptr<CacheWarmer> warmer(std::int64_t farBehind = kFarBehind,
                                      std::function<void(int chunk)> then = {}) {
    CacheWarmerOptions options;
    options.delay = std::chrono::milliseconds(0);
    options.farBehind = farBehind;
    options.scanRows = test::kScanRows;
    options.chunkDone = [this, then = std::move(then)] {
      const int chunk = ++chunks;
      if (then) then(chunk);
    };
    auto made = std::make_unique<CacheWarmer>(test::reads(), model->dataFolder(), cache.path(),
                                              storing, waiting, options);
    QObject::connect(made.get(), &CacheWarmer::finished, [this](bool built) { outcome = built; });
    return made;
  }

  bool finished() {
    return test::processUntil([&] { return outcome.has_value(); });
  }
  // The cache as a window finds it: ready and with nothing left to take in.
  bool current() {
    DataView view(model->dataFolder(), cache.path());
    return view.cacheReady() && view.cacheBehind() == 0;
  }

  std::shared_ptr<std::atomic<int>> storing = std::make_shared<std::atomic<int>>(0);
  ReadsWaiting waiting = std::make_shared<std::atomic<int>>(0);
  std::atomic<int> chunks{0};
  std::optional<bool> outcome;
};

// The cache is built or brought up to date only when it has no first build
// or more batches wait than the warmer leaves to the window; otherwise the
// cache file is left exactly as it was.
TEST_F(CacheWarmerTest, BuildsOnlyAMissingOrFarBehindCache) {
  const struct {
    const char* name;
    bool builtBefore;
    int storedAfter;  // batches stored after that build
    std::int64_t farBehind;
    bool builds;
  } cases[] = {
      {"no cache", false, 0, kFarBehind, true},
      {"a current cache", true, 0, kFarBehind, false},
      {"a few batches behind", true, 2, kFarBehind, false},
      {"far behind", true, 3, 2, true},
  };
  int next = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache.path());
    storeBatches(next++, 1, 10);
    if (c.builtBefore) buildNow();
    storeBatches(next, c.storedAfter, 10);
    next += c.storedAfter;
    const auto before = std::filesystem::exists(cache.path())
                            ? contents(cache.path())
                            : std::map<std::string, std::string>{};

    outcome.reset();
    auto running = warmer(c.farBehind);
    ASSERT_TRUE(finished());
    EXPECT_EQ(*outcome, c.builds);
    EXPECT_TRUE(running->over());
    if (c.builds) {
      EXPECT_TRUE(current()) << "the cache is not ready for the window";
    } else {
      EXPECT_EQ(contents(cache.path()), before) << "the cache file changed";
    }
  }
}

// While a batch is being stored, or while the data window is shown, the
// build takes no chunk; afterwards it goes on from where it was to the end.
TEST_F(CacheWarmerTest, MakesWayAndGoesOnAfterwards) {
  storeBatches(1, 1, kSamples);
  const struct {
    const char* name;
    std::function<void(CacheWarmer&)> pause;  // on the read side, after a chunk
    std::function<void(CacheWarmer&)> goOn;   // on the main thread
  } cases[] = {
      {"a batch being stored", [this](CacheWarmer&) { *storing = 1; },
       [this](CacheWarmer&) { *storing = 0; }},
      {"the data window shown",
       [](CacheWarmer& warmer) { onMainAndWait([&] { warmer.hold(true); }); },
       [](CacheWarmer& warmer) { warmer.hold(false); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache.path());
    chunks = 0;
    outcome.reset();
    std::atomic<bool> paused{false};
    std::atomic<int> whilePaused{0};
    std::unique_ptr<CacheWarmer> running;
    running = warmer(kFarBehind, [&](int chunk) {
      if (paused) ++whilePaused;
      if (chunk != 1) return;
      c.pause(*running);
      paused = true;
    });
    ASSERT_TRUE(test::processUntil([&] { return paused.load(); }));
    test::processUntil([] { return false; }, kLongEnough);
    EXPECT_EQ(whilePaused, 0) << "the build read on meanwhile";
    EXPECT_FALSE(outcome.has_value());

    paused = false;
    c.goOn(*running);
    ASSERT_TRUE(finished());
    EXPECT_TRUE(*outcome);
    EXPECT_TRUE(current());
    EXPECT_EQ(chunks, kBuildChunks) << "the build started again instead of going on";
  }
}

// Another read that waits (an export's step) runs once the slice has run
// kSlice, before the build's next chunk; the build then goes on to the end.
TEST_F(CacheWarmerTest, AnotherReadThatWaitsRunsBetweenSlices) {
  storeBatches(1, 1, kSamples);
  Queue other(test::reads(), "other read");
  std::atomic<int> ranAfter{-1};  // chunks the build had taken when it ran
  auto running = warmer(kFarBehind, [&](int chunk) {
    if (chunk != 1) return;
    ++*waiting;
    other.post([&] {
      --*waiting;
      ranAfter = chunks.load();
    });
    // The chunk is slow: the slice has run its time when it ends.
    std::this_thread::sleep_for(CacheWarmer::kSlice + std::chrono::milliseconds(100));
  });
  ASSERT_TRUE(finished());
  EXPECT_TRUE(*outcome);
  EXPECT_EQ(ranAfter, 1) << "the other read waited for the build";
  EXPECT_EQ(chunks, kBuildChunks);
}

// The warmer going mid-build (Dovra quits) waits only for the chunk it is
// on, also while it waits for a batch being stored; the cache it leaves is
// valid, just behind, and the next refresh finishes it.
TEST_F(CacheWarmerTest, GoingMidBuildStopsAfterItsChunk) {
  storeBatches(1, 1, kSamples);
  const struct {
    const char* name;
    bool storingThen;
  } cases[] = {{"building", false}, {"waiting for a batch being stored", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(cache.path());
    chunks = 0;
    *storing = 0;
    std::atomic<bool> first{false};
    std::atomic<bool> going{false};
    auto running = warmer(kFarBehind, [&](int chunk) {
      if (chunk != 1) return;
      if (c.storingThen) *storing = 1;
      first = true;
      // However short the chunks, the warmer goes while the build is on its first.
      if (!c.storingThen) test::holdUntil(going);
    });
    ASSERT_TRUE(test::processUntil([&] { return first.load(); }));
    const int before = chunks;
    going = true;
    running.reset();
    EXPECT_LE(chunks - before, 1) << "the build went on after the warmer went";
    test::processUntil([] { return false; }, kLongEnough);
    EXPECT_LE(chunks - before, 1) << "a slice ran after the warmer went";

    DataView view(model->dataFolder(), cache.path());
    EXPECT_FALSE(view.cacheReady());
    EXPECT_TRUE(view.refresh());
    EXPECT_EQ(view.cacheBehind(), 0);
  }
}

// A slice still waiting behind another read when the warmer goes is never
// run, and counts as waiting no more: the data window would make way for
// it for ever.
TEST_F(CacheWarmerTest, ASliceDroppedUnrunWaitsNoMore) {
  storeBatches(1, 1, 10);
  Queue other(test::reads(), "other read");
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  other.post([released] { released.wait(); });
  auto running = warmer();
  ASSERT_TRUE(test::processUntil([&] { return waiting->load() == 1; }));
  running.reset();
  release.set_value();
  Queue probe(test::reads(), "probe");
  probe.sync([] {});
  EXPECT_EQ(*waiting, 0);
}

}  // namespace
}  // namespace dovra

// The app builds the day cache in the background: a data window opened
// mid-build takes the build over and shows its charts, and quitting
// mid-build waits only for the chunk the build is on.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>

#include "app/data/trends_tab.h"
#include "app/shell/dovra_app.h"
#include "app/state/main_thread.h"
#include "paths/layout.h"
#include "reading/data_view.h"
#include "storage/storage.h"
#include "tests/app/alerts/fake_notifier.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using test::onMainAndWait;

constexpr int kSamples = test::kBuildSamples;

class BackgroundCacheTest : public ::testing::Test {
 protected:
  BackgroundCacheTest() {
    Storage storage(layout::dataFolder(home.path()),
                    [] { return test::instant(2025, 1, 30, 8, 0, 0, 0); });
    storage.ingest(encode(test::heartRateBatch(1, kSamples)));
  }

  // An app whose warmer starts at once; `then` runs on the read side after
  // each of the warmer's chunks.
  std::unique_ptr<DovraApp> app(std::function<void(int chunk)> then) {
    AppOptions options;
    options.paths = ModelPaths{layout::keyFile(home.path()), layout::dataFolder(home.path())};
    options.receiver.port = 0;
    options.tray = false;
    options.notifier = std::make_shared<test::FakeNotifier>();
    options.data.cacheFolder = cache.path();
    options.data.now = [] { return test::millis(test::instant(2025, 1, 31, 12, 0, 0, 0)); };
    options.data.coalesce = std::chrono::milliseconds(50);
    options.data.scanRows = test::kScanRows;
    options.warm.scanRows = test::kScanRows;
    options.warm.delay = std::chrono::milliseconds(0);
    options.warm.chunkDone = [this, then = std::move(then)] { then(++chunks); };
    return std::make_unique<DovraApp>(test::pool(), test::reads(), std::move(options));
  }

  test::TempDir home;
  test::TempDir cache;
  std::atomic<int> chunks{0};
};

// The window opened after the warmer's first chunk shows its charts; the
// warmer reads no more while it is shown, and once it is closed finds the
// cache current and is over.
TEST_F(BackgroundCacheTest, AWindowOpenedMidBuildShowsItsCharts) {
  std::unique_ptr<DovraApp> running;
  std::atomic<bool> opened{false};
  std::atomic<int> whileOpen{0};
  running = app([&](int chunk) {
    if (opened) ++whileOpen;
    if (chunk != 1) return;
    onMainAndWait([&] { running->openDataWindow(); });
    opened = true;
  });
  ASSERT_TRUE(test::processUntil([&] { return opened.load(); }));
  DataWindow& window = *running->dataWindow();
  ASSERT_TRUE(test::DataFixture::settle(window));
  EXPECT_EQ(whileOpen, 0) << "the warmer read on while the window was shown";
  EXPECT_FALSE(running->cacheWarmer().over());

  window.close();
  ASSERT_TRUE(test::processUntil([&] { return running->cacheWarmer().over(); }));
  EXPECT_EQ(whileOpen, 0) << "the warmer built again what the window had built";
}

// Quitting mid-build (the app goes) waits for the chunk the build is on and
// no more; the cache it leaves is finished by the next refresh.
TEST_F(BackgroundCacheTest, QuittingMidBuildWaitsForOneChunkAtMost) {
  std::atomic<bool> first{false};
  std::atomic<bool> going{false};
  auto running = app([&](int chunk) {
    if (chunk != 1) return;
    first = true;
    // However short the chunks, the app goes while the build is on its first.
    test::holdUntil(going);
  });
  ASSERT_TRUE(test::processUntil([&] { return first.load(); }));
  const int before = chunks;
  going = true;
  running.reset();
  EXPECT_LE(chunks - before, 1) << "the build went on after the app went";

  DataView view(layout::dataFolder(home.path()), cache.path());
  EXPECT_TRUE(view.refresh());
  EXPECT_EQ(view.cacheBehind(), 0);
}

}  // namespace
}  // namespace dovra

// The data window's long reads: they run on the read side's executor in
// steps, a close or a cancel ends them after the chunk it comes in, and a
// window that is not shown reads nothing until it is shown again.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTableWidget>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/data/data_window.h"
#include "app/data/export_panel.h"
#include "app/data/trends_tab.h"
#include "app/state/main_thread.h"
#include "base/queue.h"
#include "reading/reader.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/find_widget.h"
#include "tests/app/qt_wait.h"

namespace dovra {
namespace {

using test::instant;
using test::numberSample;
using test::onMainAndWait;

using test::kBuildChunks;
constexpr int kSamples = test::kBuildSamples;

// The one thread of the read side's executor.
std::thread::id readThread() {
  Queue queue(test::reads(), "probe");
  std::promise<std::thread::id> id;
  queue.post([&] { id.set_value(std::this_thread::get_id()); });
  return id.get_future().get();
}

class DataWindowStepsTest : public ::testing::Test, public test::DataFixture {
 protected:
  DataWindowStepsTest() {
    store(test::heartRateBatch(1, kSamples), instant(2025, 1, 30, 8, 0, 0, 0));
  }

  // Options whose seam counts the chunks and notes every thread they ran on.
  DataWindowOptions counting(std::function<void(int chunk)> then = {}) {
    DataWindowOptions result = options();
    result.chunkDone = [this, then = std::move(then)] {
      const int chunk = ++chunks;
      {
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      }
      if (then) then(chunk);
    };
    return result;
  }

  std::atomic<int> chunks{0};
  std::mutex mutex;
  std::set<std::thread::id> threads;
};

// A close in the middle of a first build stops it after that chunk; shown
// again, the window goes on from there rather than from the start.
TEST_F(DataWindowStepsTest, ACloseStopsTheBuildAfterItsChunk) {
  std::atomic<bool> closed{false};
  std::atomic<int> whileClosed{0};
  std::unique_ptr<DataWindow> window;
  window = std::make_unique<DataWindow>(test::reads(), *model, counting([&](int chunk) {
                                          if (closed) ++whileClosed;
                                          if (chunk != 1) return;
                                          onMainAndWait([&] { window->close(); });
                                          closed = true;
                                        }));
  window->show();
  ASSERT_TRUE(test::processUntil([&] { return closed.load(); }));
  // Time for a build that went on regardless to show it.
  test::processUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(whileClosed, 0) << "the build read on after the close";
  EXPECT_FALSE(charted(*window));

  closed = false;
  window->show();
  ASSERT_TRUE(test::processUntil([&] { return charted(*window); }));
  EXPECT_EQ(chunks, kBuildChunks) << "the build started again instead of going on";
  EXPECT_EQ(threads, std::set{readThread()}) << "the build ran off the read side's thread";
}

// A first build draws the chart once every sample is read, before it makes
// its indexes and applies the batches stored meanwhile; then it draws the
// chart again, and the refresh ends once.
TEST_F(DataWindowStepsTest, AFirstBuildDrawsTheChartBeforeItCompletes) {
  std::unique_ptr<DataWindow> window;
  std::optional<bool> drawnBeforeComplete;
  window = std::make_unique<DataWindow>(
      test::reads(), *model, counting([&](int chunk) {
        if (chunk == 1) {
          SyncBatch more{.batchId = test::batchUuid(2), .sentAt = "2025-01-31T10:00:00Z"};
          more.samples.push_back(numberSample("late", "quantity.heart_rate", "2025-01-31T10:00:00Z",
                                              "2025-01-31T10:00:00Z", 190, "count/min"));
          store(more, instant(2025, 1, 31, 10, 0, 0, 0));
        }
        // The batch stored meanwhile, applied.
        if (chunk == kBuildChunks + 1) {
          onMainAndWait([&] { drawnBeforeComplete = charted(*window); });
        }
      }));
  int refreshes = 0;
  QObject::connect(window.get(), &DataWindow::refreshed, [&] { ++refreshes; });
  window->show();
  ASSERT_TRUE(test::processUntil([&] { return refreshes > 0; }));
  test::processUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(chunks, kBuildChunks + 1);
  EXPECT_EQ(drawnBeforeComplete, true);
  EXPECT_EQ(refreshes, 1);
}

// Stored batches bring no refresh while the window is not shown, whether
// it was never shown yet or has been closed; showing it brings one.
TEST_F(DataWindowStepsTest, AWindowNotShownRefreshesOnceWhenShown) {
  const struct {
    const char* name;
    bool shownBefore;
  } cases[] = {{"never shown yet", false}, {"closed", true}};
  int batch = 10;
  int stored = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataWindow window(test::reads(), *model, options());
    int refreshes = 0;
    QObject::connect(&window, &DataWindow::refreshed, [&] { ++refreshes; });
    if (c.shownBefore) {
      ASSERT_TRUE(showSettled(window));
      window.close();
      refreshes = 0;
    }
    auto& batches = test::historyRows(window);
    const int listed = batches.rowCount();
    for (int k = 0; k < 3; ++k) {
      SyncBatch more{.batchId = test::batchUuid(++batch), .sentAt = "2025-01-31T10:00:00Z"};
      char uuid[16];
      std::snprintf(uuid, sizeof uuid, "m%d", batch);
      more.samples.push_back(numberSample(uuid, "quantity.heart_rate", "2025-01-31T10:00:00Z",
                                          "2025-01-31T10:00:00Z", 70, "count/min"));
      store(more, instant(2025, 1, 31, 10, 0, k, 0));
      ++stored;
      window.dataChanged();
    }
    // Several refresh intervals (of 50 ms here) pass without one.
    test::processUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(refreshes, 0);
    EXPECT_EQ(batches.rowCount(), listed);

    window.show();
    ASSERT_TRUE(test::processUntil([&] { return refreshes > 0; }));
    test::processUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(refreshes, 1);
    EXPECT_EQ(batches.rowCount(), stored);
  }
}

// A cancel during an export takes effect before the next chunk; the steps
// run on the read side's thread.
TEST_F(DataWindowStepsTest, ACancelStopsTheExportAfterItsChunk) {
  // An export reads Reader::kChunkRows samples a step, whatever the cache's
  // chunks: with these it takes a full chunk, then the last rows and the file.
  store(test::heartRateBatch(2, Reader::kChunkRows), instant(2025, 1, 30, 9, 0, 0, 0));
  const test::TempDir out;
  const struct {
    const char* name;
    int cancelAt;  // 0: never
    int chunks;
  } cases[] = {
      {"to its end", 0, 2},
      {"cancelled", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    chunks = 0;
    std::unique_ptr<ExportPanel> panel;
    panel = std::make_unique<ExportPanel>(test::reads(), model->dataFolder(), FolderChooser{},
                                          counting([&](int chunk) {
                                            if (chunk != c.cancelAt) return;
                                            onMainAndWait([&] { panel->cancel(); });
                                          }).chunkDone);
    bool done = false;
    QObject::connect(panel.get(), &ExportPanel::finished, [&] { done = true; });
    panel->start(QString::fromStdString(out.path().string()));
    ASSERT_TRUE(test::processUntil([&] { return done; }));
    EXPECT_EQ(chunks, c.chunks);
  }
  EXPECT_EQ(threads, std::set{readThread()}) << "the export ran off the read side's thread";
}

}  // namespace
}  // namespace dovra

#pragma once

// A data folder for the data window's tests: a running model (its receiver
// on a free port) over a temporary home, and batches stored into its data
// folder with Storage::ingest at chosen receipt times.

#include <QAbstractItemModel>
#include <QTableView>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/data/data_window.h"
#include "app/data/trend_chart.h"
#include "app/data/trends_tab.h"
#include "app/state/main_thread.h"
#include "app/state/model.h"
#include "link/records.h"
#include "paths/layout.h"
#include "storage/storage.h"
#include "tests/app/find_widget.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/instant.h"
#include "tests/support/temp_dir.h"

namespace dovra::test {

// The samples a first build of the cache reads per transaction in these
// tests (DataWindowOptions::scanRows, CacheWarmerOptions::scanRows), and
// more samples than three such chunks: a first build reports after each of
// its four, the last, shorter one too (the charts can be drawn then).
inline constexpr int kScanRows = 50;
inline constexpr int kBuildSamples = 3 * kScanRows + 10;
inline constexpr int kBuildChunks = 4;

inline std::int64_t millis(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

// A batch id the storage takes: a UUID ending in `k`.
inline std::string batchUuid(int k) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", k);
  return id;
}

inline SyncSample numberSample(std::string uuid, std::string type, std::string start,
                               std::string end, double value, std::string unit,
                               std::optional<std::string> source = std::nullopt) {
  return {.uuid = std::move(uuid),
          .type = std::move(type),
          .startAt = std::move(start),
          .endAt = std::move(end),
          .value = value,
          .unit = std::move(unit),
          .sourceName = std::move(source)};
}

// Holds the read side until `flag` is raised on the main thread (ten
// seconds at most), and a moment longer, for what the main thread does
// next to take effect: a chunk that ends after it.
inline void holdUntil(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!flag.load() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

// Batch `id` of the phone "iPhone": `samples` heart rates of 60, a minute
// apart from 1 January 2025 on.
inline SyncBatch heartRateBatch(int id, int samples) {
  SyncBatch batch{.batchId = batchUuid(id), .device = "iPhone", .sentAt = "2025-01-30T08:00:00Z"};
  for (int k = 0; k < samples; ++k) {
    char at[32], uuid[24];
    std::snprintf(at, sizeof at, "2025-01-%02dT%02d:%02d:00Z", 1 + k / 1440, k / 60 % 24, k % 60);
    std::snprintf(uuid, sizeof uuid, "b%03d-u%05d", id, k);
    batch.samples.push_back(numberSample(uuid, "quantity.heart_rate", at, at, 60, "count/min"));
  }
  return batch;
}

// Runs `task` on the main thread and returns once it has run there; called
// from the read side, while the main thread runs its event loop.
inline void onMainAndWait(const std::function<void()>& task) {
  std::promise<void> done;
  postToMain([&] {
    task();
    done.set_value();
  });
  done.get_future().wait();
}

// The history's list of `window` and the rows it has loaded.
inline QTableView& historyView(QWidget& window) {
  return findWidget<QTableView>(window, "batches");
}
inline QAbstractItemModel& historyRows(QWidget& window) { return *historyView(window).model(); }
inline QString cellText(const QAbstractItemModel& rows, int row, int column) {
  return rows.index(row, column).data().toString();
}

class DataFixture {
 public:
  DataFixture() { model = runningModel(home.path()); }

  // Stores `batch` as received at `at`.
  void store(const SyncBatch& batch, std::chrono::system_clock::time_point at) {
    Storage storage(model->dataFolder(), [at] { return at; });
    storage.ingest(encode(batch));
  }

  DataWindowOptions options(FolderChooser choose = {}) const {
    DataWindowOptions result;
    result.cacheFolder = cache.path();
    result.chooseFolder = std::move(choose);
    result.now = [] { return millis(instant(2025, 1, 31, 12, 0, 0, 0)); };
    result.coalesce = std::chrono::milliseconds(50);
    result.scanRows = kScanRows;
    return result;
  }

  // A chart is drawn: of one phone's buckets, or of several phones'.
  static bool charted(DataWindow& window) {
    const ChartData& data = window.trends().chart().data();
    return window.trends().chosen() && (!data.buckets.empty() || !data.phones.empty());
  }
  // Waits until `window` draws a chart.
  static bool settle(DataWindow& window) {
    return processUntil([&] { return charted(window); });
  }
  // Shows `window` and waits until its first refresh has ended with a chart:
  // a first build of the cache draws one before it completes, and the
  // refresh ends (refreshed()) only once the cache is complete.
  static bool showSettled(DataWindow& window) {
    bool ended = false;
    auto connection = QObject::connect(&window, &DataWindow::refreshed, [&] { ended = true; });
    window.show();
    const bool settled = processUntil([&] { return ended && charted(window); });
    QObject::disconnect(connection);
    return settled;
  }
  // Waits for the next refresh of `window`, started by `action`.
  template <class Action>
  static bool settle(DataWindow& window, Action action) {
    bool done = false;
    auto connection = QObject::connect(&window, &DataWindow::refreshed, [&] { done = true; });
    action();
    const bool settled = processUntil([&] { return done; });
    QObject::disconnect(connection);
    return settled;
  }

  TempDir home;
  TempDir cache;
  std::unique_ptr<Model> model;
};

}  // namespace dovra::test

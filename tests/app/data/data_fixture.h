#pragma once

// A data folder for the data window's tests: a running model (its receiver
// on a free port) over a temporary home, and batches stored into its data
// folder with Storage::ingest at chosen receipt times.

#include <QAbstractItemModel>
#include <QTableView>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/data/data_window.h"
#include "app/state/model.h"
#include "link/records.h"
#include "paths/layout.h"
#include "storage/storage.h"
#include "tests/app/find_widget.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/support/instant.h"
#include "tests/support/temp_dir.h"

namespace dovra::test {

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
  DataFixture() {
    ReceiverOptions options = Model::receiverDefaults();
    options.port = 0;
    model = std::make_unique<Model>(
        pool(), ModelPaths{layout::keyFile(home.path()), layout::dataFolder(home.path())}, options);
    startEnded(*model);
  }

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
    return result;
  }

  TempDir home;
  TempDir cache;
  std::unique_ptr<Model> model;
};

}  // namespace dovra::test

#pragma once

// The data window "数据": what the data folder holds, in three tabs (趋势,
// 同步记录, 已删除), and the export of every sample as CSV files.
//
// Every query runs on the window's DataWorker, on the read side's executor,
// never on the main thread nor on the receiver's; after each stored batch
// (dataChanged()) the window asks again, at most once a second. The first
// query brings the day cache up to date, building it on a first open while
// the 趋势 tab shows the progress, in steps that make way for other reads
// while they wait, so that a close ends it within one chunk.
//
// A window that is not shown reads nothing: a refresh asked for meanwhile,
// and the one that its construction starts, happen once when it is shown
// again; a cache build running at the close stops after its chunk and goes
// on from there then. Its export runs on (ExportPanel).
//
// With two or more phones a phone picker above the tabs (each phone with
// its last sync, newest first, after "全部手机") chooses whose types, chart,
// history and deletions the tabs show, and the export offers the phones
// too; with one phone it stays hidden and nothing changes.
//
// Threading: main thread only, like every widget.

#include <QElapsedTimer>
#include <QSize>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/data/data_worker.h"
#include "app/data/export_panel.h"
#include "app/data/history_model.h"
#include "reading/data_view.h"

class QComboBox;
class QLabel;

namespace dovra {

class DeletionsTab;
class HistoryTab;
class Model;
class TrendsTab;

struct DataWindowOptions {
  std::filesystem::path cacheFolder;  // the day cache's folder
  // Where an export goes; the product asks with a folder dialog.
  FolderChooser chooseFolder;
  // The instant the chart's spans end in: now, in the product.
  std::function<Millis()> now;
  // The least time between two refreshes.
  std::chrono::milliseconds coalesce = std::chrono::seconds(1);
  // Runs on the read side's executor after each chunk of the cache's
  // refresh and of an export; a seam for the tests.
  std::function<void()> chunkDone;
  // The batches a page of the history holds; fewer in the tests.
  int historyPage = HistoryModel::kPage;
  // Counts the window's questions and export steps in with the read side's
  // other work (the cache built in the background); null: a count of its own.
  ReadsWaiting waiting;
  // The samples a first build of the cache reads per transaction; fewer in
  // the tests.
  int scanRows = DayCache::kScanRows;
};

class DataWindow : public QWidget {
  Q_OBJECT

 public:
  // Reads `model`'s data folder and follows its diary; `model` and
  // `reads`, the read side's executor, must outlive the window. The first
  // query starts when the window is first shown.
  DataWindow(Executor& reads, Model& model, DataWindowOptions options, QWidget* parent = nullptr);
  ~DataWindow() override;

  TrendsTab& trends() { return *trends_; }
  HistoryTab& history() { return *history_; }
  ExportPanel& exporter() { return *export_; }
  QComboBox& phonePicker() { return *picker_; }
  // The phone the tabs show; nothing for every phone.
  const PhoneChoice& phone() const { return phone_; }

  // A batch was stored: refresh soon, at most once per `coalesce`; while
  // the window is not shown, once it is shown again.
  void dataChanged();

  // The window's size: it opens at kPreferred, or smaller to fit its
  // screen's free area less kFrame (a window manager's frame and title
  // bar), and never gets smaller than kLeast, which fits a 1280 × 720
  // screen with a panel.
  static constexpr QSize kPreferred{1120, 720};
  static constexpr QSize kLeast{1120, 540};
  static constexpr QSize kFrame{16, 48};

 Q_SIGNALS:
  // Every tab shows what the last query found (the chart included).
  void refreshed();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Listing;
  struct Reload;

  void fitScreen();
  void reload();
  // Asks for the reload's steps, from where it stands.
  void runReload(const std::shared_ptr<Reload>& reload);
  std::optional<DataWorker::Answer> reloadStep(const std::shared_ptr<Reload>& reload,
                                               DataView& view);
  void showListing(Listing listing);
  void showPhones(const std::vector<PhoneSummary>& phones);
  void phoneChosen(int index);
  void showTypes(std::vector<TypeInfo> types);
  // The reload is over, answered or failed: one that a batch asked for
  // meanwhile (again_) starts now.
  void reloadEnded();
  // The reload stopped early: the window was closed.
  void reloadStopped();
  void askChart();
  void askMoreBatches(const BatchCursor& after);
  // Any query failed: says why. The reload's failure also ends the reload.
  void failed(const QString& why);

  Model& model_;
  DataWindowOptions options_;
  TrendsTab* trends_ = nullptr;
  HistoryTab* history_ = nullptr;
  DeletionsTab* deletions_ = nullptr;
  ExportPanel* export_ = nullptr;
  QLabel* problem_ = nullptr;
  QComboBox* picker_ = nullptr;
  PhoneChoice phone_;                 // the picker's choice
  std::vector<PhoneSummary> phones_;  // as the picker lists them

  QTimer pending_;
  QElapsedTimer sinceReload_;
  bool loading_ = false;
  bool again_ = false;       // a batch came while loading
  int chartAsked_ = 0;       // only the newest chart answer is shown
  bool stale_ = true;        // a refresh is due once the window is shown
  bool completing_ = false;  // the charts are shown and a first build completes
  // Read by the worker's steps: the window is closed (not just minimised).
  std::atomic<bool> closed_{true};
  // Questions and export steps waiting on the read side.
  ReadsWaiting waiting_ = std::make_shared<std::atomic<int>>(0);
  // Last, so that it goes first: its queue is closed before the widgets go.
  std::unique_ptr<DataWorker> worker_;
};

}  // namespace dovra

#pragma once

// The data window "数据": what the data folder holds, in three tabs (趋势,
// 同步记录, 已删除), and the export of every sample as CSV files.
//
// Every query runs on the window's DataWorker, never on the main thread;
// after each stored batch (dataChanged()) the window asks again, at most
// once a second. The first query brings the day cache up to date, building
// it on a first open while the 趋势 tab shows the progress.
//
// With two or more phones a phone picker above the tabs (each phone with
// its last sync, newest first, after "全部手机") chooses whose types, chart,
// history and deletions the tabs show, and the export offers the phones
// too; with one phone it stays hidden and nothing changes.
//
// Threading: main thread only, like every widget.

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/data/data_worker.h"
#include "app/data/export_panel.h"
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
};

class DataWindow : public QWidget {
  Q_OBJECT

 public:
  // Reads `model`'s data folder and follows its diary; `model` and
  // `executor` must outlive the window. Starts the first query at once.
  DataWindow(Executor& executor, Model& model, DataWindowOptions options,
             QWidget* parent = nullptr);
  ~DataWindow() override;

  TrendsTab& trends() { return *trends_; }
  HistoryTab& history() { return *history_; }
  ExportPanel& exporter() { return *export_; }
  QComboBox& phonePicker() { return *picker_; }
  // The phone the tabs show; nothing for every phone.
  const PhoneChoice& phone() const { return phone_; }

  // A batch was stored: refresh soon, at most once per `coalesce`.
  void dataChanged();

  static constexpr const char* kTitle = "数据";

 Q_SIGNALS:
  // Every tab shows what the last query found (the chart included).
  void refreshed();

 private:
  struct Listing;

  void reload();
  void showListing(Listing listing);
  void showPhones(const std::vector<PhoneSummary>& phones);
  void phoneChosen(int index);
  void showTypes(std::vector<TypeInfo> types);
  // The reload is over, answered or failed: one that a batch asked for
  // meanwhile (again_) starts now.
  void reloadEnded();
  void askChart();
  void askMoreBatches();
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
  bool again_ = false;        // a batch came while loading
  bool loadingMore_ = false;  // a page of the history is on its way
  int chartAsked_ = 0;        // only the newest chart answer is shown
  // Last, so that it goes first: its queue is closed before the widgets go.
  std::unique_ptr<DataWorker> worker_;
};

}  // namespace dovra

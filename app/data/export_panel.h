#pragma once

// The button "导出 CSV…" and what it starts: the user picks a folder, and
// every sample is written there as dovra-data export writes it, one CSV file
// per type (CsvExport), into a new folder "数据导出 <date time>" inside the
// chosen one, so that the export never mixes with files already there. A
// progress bar and a cancel button show while it runs on a queue of its own
// on the read side's executor, one chunk of rows per step, each step posted
// again behind the window's own questions; the window stays responsive.
// Cancelling keeps the files already complete and leaves no half-written
// one; it takes effect before the next step.
//
// Threading: main thread only, like every widget; the export runs on the
// panel's queue, and destroying the panel stops it after the step that
// runs, waiting for that step.

#include <QString>
#include <QWidget>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

#include "base/executor.h"
#include "reading/csv_export.h"

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;

namespace dovra {

class Queue;

// Asks the user for a folder; empty when they cancel.
using FolderChooser = std::function<QString(QWidget* parent)>;

// The product's chooser: a folder dialog.
QString chooseFolderWithDialog(QWidget* parent);

class ExportPanel : public QWidget {
  Q_OBJECT

 public:
  // `reads`, the read side's executor, must outlive the panel. An empty
  // `choose` asks with chooseFolderWithDialog(). `chunkDone`, if given, runs
  // on that executor after each step (a seam for the tests). `waiting`,
  // if given, counts the export's steps in with the window's questions.
  ExportPanel(Executor& reads, std::filesystem::path dataFolder, FolderChooser choose,
              std::function<void()> chunkDone = {}, std::shared_ptr<std::atomic<int>> waiting = {},
              QWidget* parent = nullptr);
  ~ExportPanel() override;

  // Exports into a new folder inside `folder`, as the button does after
  // the choice. Does nothing while an export runs.
  void start(const QString& folder);
  // The phones to offer besides "全部手机" (every sample, the first choice):
  // none hides the choice.
  void setPhones(const std::vector<std::string>& devices);
  // Asks the running export to stop after its current chunk.
  void cancel();
  bool running() const { return running_; }
  // The folder the last export wrote into.
  const std::filesystem::path& written() const { return written_; }

 Q_SIGNALS:
  // The export ended: done, stopped or failed; the status line says which.
  void finished();

 private:
  struct Job;
  static void post(std::shared_ptr<Job> job);
  static void step(std::shared_ptr<Job> job);

  void choose();
  void progress(std::uint64_t done, std::uint64_t total);
  void ended(const CsvExportResult& result);
  void failed(const QString& why);
  void setRunning(bool running);

  std::filesystem::path data_;
  FolderChooser choose_;
  std::function<void()> chunkDone_;
  std::shared_ptr<std::atomic<int>> waiting_;  // never null
  bool running_ = false;
  std::filesystem::path written_;
  std::stop_source stop_;

  std::vector<std::string> devices_;  // as the phone choice lists them, after 全部手机
  QComboBox* phones_ = nullptr;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QPushButton* button_ = nullptr;
  // Last, so that it goes first: the export is stopped and waited for
  // before the widgets it reports to go.
  std::unique_ptr<Queue> queue_;
};

}  // namespace dovra

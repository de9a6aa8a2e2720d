/*
 * Runs a CSV export as a chain of short steps on a queue and shows its state in a row of widgets.
 * start() packs everything the steps need into a Job; post() and step() then hand that job on
 * until the export ends, stops or fails. The steps touch no widget: they send progress() and one
 * closing call, ended() or failed(), to the main thread. running_ belongs to the main thread and
 * stays true until that closing call arrives, which keeps a second export from starting before
 * then.
 */
#include "app/data/export_panel.h"

#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

#include "app/data/data_tables.h"
#include "app/state/main_thread.h"
#include "app/state/texts.h"
#include "app/widgets/style.h"
#include "base/queue.h"
#include "storage/error.h"
#include "storage/folders.h"

namespace dovra {
namespace {

// A new folder in `parent` named after the time, made on the export's queue.
std::filesystem::path newFolderIn(const std::filesystem::path& parent, const QString& stamp) {
  // The stamp is only exact to the second, so a second export within it finds its folder taken and
  // goes on to the next n.
  for (int n = 1;; ++n) {
    const std::filesystem::path folder = parent / exportFolderName(stamp, n).toStdString();
    if (!std::filesystem::exists(folder)) {
      createFoldersDurably(folder);
      return folder;
    }
  }
}

}  // namespace

// Where one export stands, kept on the queue between its steps.
struct ExportPanel::Job {
  ExportPanel* panel;  // reached only through toMain, which checks it lives
  Queue* queue;        // closed, its running step waited for, before it goes
  std::shared_ptr<std::atomic<int>> waiting;
  std::function<void(std::function<void()>)> toMain;
  // The token of this export's own stop source; a later start() replaces the panel's source
  // without touching it.
  std::stop_token stop;
  std::function<void()> chunkDone;
  std::filesystem::path data, parent;
  QString stamp;
  std::optional<std::string> device;  // one phone's samples only; nothing: every sample
  std::unique_ptr<CsvExport> csv;     // opened by the first step
  ProgressThrottle throttle;
};

QString chooseFolderWithDialog(QWidget* parent) {
  // Qt's own dialog, in Qt's Chinese texts: the desktop's dialog speaks the
  // system's language.
  return QFileDialog::getExistingDirectory(
      parent, QString::fromUtf8(kExportDialog), QString(),
      QFileDialog::ShowDirsOnly | QFileDialog::DontUseNativeDialog);
}

ExportPanel::ExportPanel(Executor& reads, std::filesystem::path dataFolder, FolderChooser choose,
                         std::function<void()> chunkDone, std::shared_ptr<std::atomic<int>> waiting,
                         QWidget* parent)
    : QWidget(parent),
      data_(std::move(dataFolder)),
      choose_(choose ? std::move(choose) : FolderChooser(chooseFolderWithDialog)),
      chunkDone_(std::move(chunkDone)),
      waiting_(waiting ? std::move(waiting) : std::make_shared<std::atomic<int>>(0)),
      queue_(std::make_unique<Queue>(reads, "csv export")) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  status_ = style::label(QString(), font(), style::secondary(*this));
  status_->setObjectName(QStringLiteral("exportStatus"));
  status_->setTextFormat(Qt::PlainText);
  row->addWidget(status_);
  bar_ = new QProgressBar;
  bar_->setObjectName(QStringLiteral("exportProgress"));
  bar_->setFixedWidth(180);
  // The bar counts in thousandths, which progress() relies on.
  bar_->setRange(0, 1000);
  row->addWidget(bar_);
  cancel_ = style::button(QString::fromUtf8(kCancelExport), "cancelExport");
  connect(cancel_, &QPushButton::clicked, this, &ExportPanel::cancel);
  row->addWidget(cancel_);
  phones_ = new QComboBox;
  phones_->setObjectName(QStringLiteral("exportPhone"));
  phones_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  phones_->hide();
  row->addWidget(phones_);
  button_ = style::button(QString::fromUtf8(kExportButton), "exportCsv");
  style::makeProminent(button_);
  connect(button_, &QPushButton::clicked, this, &ExportPanel::choose);
  row->addWidget(button_);
  // Comes last because it shows, hides and enables widgets that must exist by now.
  setRunning(false);
}

ExportPanel::~ExportPanel() {
  // Asked for before the queue closes, so that a step which still begins halts instead of writing
  // another chunk.
  stop_.request_stop();
  queue_.reset();
}

void ExportPanel::choose() {
  const QString folder = choose_(window());
  if (!folder.isEmpty()) start(folder);
}

void ExportPanel::setPhones(const std::vector<std::string>& devices) {
  // An unchanged list leaves the picker alone. The count check lets the first call through even
  // when the list is empty, as the picker then lacks its first entry.
  if (devices == devices_ && phones_->count() == static_cast<int>(devices.size()) + 1) return;
  // Remembers the choice by device, since its index may shift: entry 2 of A, B is devices_[1], B,
  // and becomes entry 3 when the new list is C, A, B. If the device is gone, the picker falls back
  // to the first entry, every sample.
  const int chosen = phones_->currentIndex();
  const std::string was = chosen > 0 ? devices_[static_cast<std::size_t>(chosen - 1)] : "";
  devices_ = devices;
  phones_->clear();
  phones_->addItem(QString::fromUtf8(kAllPhones));
  for (const std::string& device : devices_) {
    phones_->addItem(phoneName(device));
    if (chosen > 0 && device == was) phones_->setCurrentIndex(phones_->count() - 1);
  }
  phones_->setVisible(!devices_.empty());
}

void ExportPanel::start(const QString& folder) {
  if (running_) return;
  const std::filesystem::path parent = folder.toStdString();
  // Refused before anything is marked as running; failed() still emits finished(), though no step
  // was posted.
  if (liesInside(parent, data_)) {
    return failed(QString::fromUtf8(kExportIntoData));
  }
  // A stop request can't be taken back, so each export needs a fresh source; with the old one, an
  // export after a cancelled one would halt at once.
  stop_ = std::stop_source();
  setRunning(true);
  status_->setText(QString::fromUtf8(kExporting));
  bar_->setValue(0);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
  const int chosen = phones_->currentIndex();
  std::optional<std::string> device;
  // Entry 0 stands for every phone, so entry n is devices_[n - 1]. The job gets a copy, and a
  // later change of the picker doesn't affect the running export.
  if (chosen > 0) device = devices_[static_cast<std::size_t>(chosen - 1)];
  auto job = std::make_shared<Job>(Job{this, queue_.get(), waiting_, courier(this),
                                       stop_.get_token(), chunkDone_, data_, parent, stamp, device,
                                       nullptr, ProgressThrottle()});
  post(std::move(job));
}

// The first step opens the database and makes the folder; each one after it
// writes a chunk. The step that ends the export reports to the main thread;
// any other posts the next behind what was posted meanwhile.
void ExportPanel::post(std::shared_ptr<Job> job) {
  Queue* queue = job->queue;
  ++*job->waiting;
  queue->post([job = std::move(job)]() mutable {
    // Lowered before the step runs, so that a running step doesn't count itself as waiting.
    --*job->waiting;
    step(std::move(job));
  });
}

void ExportPanel::step(std::shared_ptr<Job> job) {
  ExportPanel* panel = job->panel;
  try {
    bool more = true;
    withFileReasons([&] {
      if (!job->csv) {
        // Opened before the folder is made, so that a failure here leaves no empty folder behind.
        job->csv =
            std::make_unique<CsvExport>(job->data, CsvExportOptions{{}, {}, {}, job->device});
        const std::filesystem::path out = newFolderIn(job->parent, job->stamp);
        // written_ is read on the main thread, so it is set there, not from the queue.
        job->toMain([panel, out] { panel->written_ = out; });
        // more stays true after this step, so the first chunk or a halt comes with the next one.
        job->csv->begin(out);
      } else if (job->stop.stop_requested()) {
        // The stop is looked at only between chunks. A cancel during the last chunk finds no
        // further step, and the export ends as complete.
        job->csv->halt();
        more = false;
      } else {
        more = job->csv->step([&](std::uint64_t done, std::uint64_t total) {
          if (job->throttle.due())
            job->toMain([panel, done, total] { panel->progress(done, total); });
        });
        if (job->chunkDone) job->chunkDone();
      }
    });
    if (more) {
      return post(std::move(job));
    }
    // The result is copied on the queue, since the job and its CsvExport may be gone when the main
    // thread gets to it.
    job->toMain([panel, result = job->csv->result()] { panel->ended(result); });
  } catch (const DovraError& error) {
    job->toMain([panel, why = reasonText(error.reason())] { panel->failed(why); });
  } catch (const std::exception&) {
    job->toMain([panel] { panel->failed(reasonText(DovraError::Reason::otherFiles)); });
  }
}

void ExportPanel::cancel() {
  if (!running_) return;
  stop_.request_stop();
  // Only the text changes here; the bar and the cancel button stay until the closing call, ended()
  // or failed(), comes back.
  status_->setText(QString::fromUtf8(kStoppingExport));
}

void ExportPanel::progress(std::uint64_t done, std::uint64_t total) {
  // A total of 0 is skipped, as it would divide by zero, and done is capped at total: 500 of 2000
  // gives 250, 2100 of 2000 gives 1000.
  if (running_ && total > 0) bar_->setValue(static_cast<int>(std::min(done, total) * 1000 / total));
}

void ExportPanel::ended(const CsvExportResult& result) {
  // Idle again before finished() goes out, so a slot connected to it can start the next export
  // directly.
  setRunning(false);
  const QString samples = countText(static_cast<std::int64_t>(result.samples));
  const auto files = static_cast<qsizetype>(result.files.size());
  status_->setText(result.stopped ? exportStoppedText(files, samples)
                                  : exportDoneText(files, samples));
  Q_EMIT finished();
}

void ExportPanel::failed(const QString& why) {
  setRunning(false);
  status_->setText(exportFailedText(why));
  Q_EMIT finished();
}

void ExportPanel::setRunning(bool running) {
  running_ = running;
  bar_->setVisible(running);
  cancel_->setVisible(running);
  // The button stays visible but disabled during an export, while the bar and the cancel button
  // show only then.
  button_->setEnabled(!running);
}

}  // namespace dovra

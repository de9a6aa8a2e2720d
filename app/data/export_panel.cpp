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
  for (int n = 1;; ++n) {
    QString name = QStringLiteral("数据导出 ") + stamp;
    if (n > 1) name += QStringLiteral(" (%1)").arg(n);
    const std::filesystem::path folder = parent / name.toStdString();
    if (!std::filesystem::exists(folder)) {
      createFoldersDurably(folder);
      return folder;
    }
  }
}

}  // namespace

QString chooseFolderWithDialog(QWidget* parent) {
  return QFileDialog::getExistingDirectory(parent, QStringLiteral("导出 CSV 到…"));
}

ExportPanel::ExportPanel(Executor& executor, std::filesystem::path dataFolder, FolderChooser choose,
                         QWidget* parent)
    : QWidget(parent),
      data_(std::move(dataFolder)),
      choose_(choose ? std::move(choose) : FolderChooser(chooseFolderWithDialog)),
      queue_(std::make_unique<Queue>(executor, "csv export")) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  status_ = style::label(QString(), font(), style::secondary(*this));
  status_->setObjectName(QStringLiteral("exportStatus"));
  status_->setTextFormat(Qt::PlainText);
  row->addWidget(status_);
  bar_ = new QProgressBar;
  bar_->setObjectName(QStringLiteral("exportProgress"));
  bar_->setFixedWidth(180);
  bar_->setRange(0, 1000);
  row->addWidget(bar_);
  cancel_ = style::button(QStringLiteral("取消"), "cancelExport");
  connect(cancel_, &QPushButton::clicked, this, &ExportPanel::cancel);
  row->addWidget(cancel_);
  phones_ = new QComboBox;
  phones_->setObjectName(QStringLiteral("exportPhone"));
  phones_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  phones_->hide();
  row->addWidget(phones_);
  button_ = style::button(QStringLiteral("导出 CSV…"), "exportCsv");
  style::makeProminent(button_);
  connect(button_, &QPushButton::clicked, this, &ExportPanel::choose);
  row->addWidget(button_);
  setRunning(false);
}

ExportPanel::~ExportPanel() {
  stop_.request_stop();
  queue_.reset();
}

void ExportPanel::choose() {
  const QString folder = choose_(window());
  if (!folder.isEmpty()) start(folder);
}

void ExportPanel::setPhones(const std::vector<std::string>& devices) {
  if (devices == devices_ && phones_->count() == static_cast<int>(devices.size()) + 1) return;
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
  if (liesInside(parent, data_)) {
    return failed(QStringLiteral("不能导出到数据文件夹里，请选它以外的文件夹"));
  }
  stop_ = std::stop_source();
  setRunning(true);
  status_->setText(QStringLiteral("正在导出…"));
  bar_->setValue(0);
  auto toMain = courier(this);
  const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HHmmss"));
  const int chosen = phones_->currentIndex();
  std::optional<std::string> device;
  if (chosen > 0) device = devices_[static_cast<std::size_t>(chosen - 1)];
  queue_->post([this, toMain, data = data_, parent, stamp, device, stop = stop_.get_token()] {
    // `this` is reached only through toMain, which checks that it lives.
    try {
      withFileReasons([&] {
        CsvExport job(data, {{}, {}, {}, device});
        const std::filesystem::path out = newFolderIn(parent, stamp);
        toMain([this, out] { written_ = out; });
        ProgressThrottle throttle;
        const CsvExportResult result = job.write(
            out,
            [&](std::uint64_t done, std::uint64_t total) {
              if (throttle.due()) toMain([this, done, total] { progress(done, total); });
            },
            stop);
        toMain([this, result] { ended(result); });
      });
    } catch (const DovraError& error) {
      toMain([this, why = reasonText(error.reason())] { failed(why); });
    } catch (const std::exception&) {
      toMain([this] { failed(reasonText(DovraError::Reason::otherFiles)); });
    }
  });
}

void ExportPanel::cancel() {
  if (!running_) return;
  stop_.request_stop();
  status_->setText(QStringLiteral("正在停止…"));
}

void ExportPanel::progress(std::uint64_t done, std::uint64_t total) {
  if (running_ && total > 0) bar_->setValue(static_cast<int>(std::min(done, total) * 1000 / total));
}

void ExportPanel::ended(const CsvExportResult& result) {
  setRunning(false);
  const QString files = QStringLiteral("%1 个文件，%2 条样本")
                            .arg(result.files.size())
                            .arg(countText(static_cast<std::int64_t>(result.samples)));
  status_->setText(result.stopped
                       ? QStringLiteral("已停止：写完的 ") + files + QStringLiteral("已保留")
                       : QStringLiteral("已导出 ") + files);
  Q_EMIT finished();
}

void ExportPanel::failed(const QString& why) {
  setRunning(false);
  status_->setText(QStringLiteral("导出失败：") + why);
  Q_EMIT finished();
}

void ExportPanel::setRunning(bool running) {
  running_ = running;
  bar_->setVisible(running);
  cancel_->setVisible(running);
  button_->setEnabled(!running);
}

}  // namespace dovra

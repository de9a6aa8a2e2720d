#include "app/data/history_tab.h"

#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>

#include "app/data/data_tables.h"
#include "app/state/texts.h"
#include "app/widgets/phone_text.h"
#include "app/widgets/style.h"

namespace dovra {

HistoryTab::HistoryTab(QWidget* parent) : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  heading_ = style::label(QString(), style::sized(15, QFont::Bold));
  heading_->setObjectName(QStringLiteral("batchHeading"));
  column->addWidget(heading_);
  batches_ =
      dataTable("batches", {QString::fromUtf8(kReceivedColumn), QString::fromUtf8(kDeviceColumn),
                            QString::fromUtf8(kSamplesColumn), QString::fromUtf8(kDeletionsColumn),
                            QString::fromUtf8(kRawFileColumn)});
  QHeaderView* header = batches_->horizontalHeader();
  header->resizeSection(0, 150);
  header->resizeSection(1, 220);
  header->resizeSection(2, 90);
  header->resizeSection(3, 90);
  // The device takes the room left, so the sizes stay beside the counts.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->resizeSection(4, 110);
  connect(batches_->verticalScrollBar(), &QScrollBar::valueChanged, this, &HistoryTab::scrolled);
  connect(batches_->verticalScrollBar(), &QScrollBar::rangeChanged, this, &HistoryTab::scrolled);
  column->addWidget(batches_, 3);

  column->addSpacing(8);
  column->addWidget(style::label(QString::fromUtf8(kDiaryHeading), style::sized(15, QFont::Bold)));
  diary_ =
      dataTable("diary", {QString::fromUtf8(kOutcomeColumn), QString::fromUtf8(kTimesColumn),
                          QString::fromUtf8(kLastTimeColumn), QString::fromUtf8(kLastPeerColumn)});
  diary_->horizontalHeader()->resizeSection(0, 260);
  diary_->horizontalHeader()->resizeSection(1, 70);
  diary_->horizontalHeader()->resizeSection(2, 150);
  // Every outcome in view at once, without a scroll bar.
  diary_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  column->addWidget(diary_);
  showDiary(DiarySnapshot{});
}

void HistoryTab::showNewest(std::vector<BatchRow> page, std::int64_t total) {
  total_ = total;
  heading_->setText(batchesHeading(countText(total_)));
  const int pageRows = static_cast<int>(page.size());
  // The shown rows up to the one the page ends on are the page's to replace;
  // those below it stay. A short page holds every batch, so nothing stays.
  auto last = rows_.end();
  if (pageRows == kPage) {
    last = std::find_if(rows_.begin(), rows_.end(),
                        [&](const BatchRow& row) { return row.batchId == page.back().batchId; });
  }
  const int covered = last == rows_.end() ? -1 : static_cast<int>(last - rows_.begin()) + 1;
  if (covered < 0 || covered > pageRows) {
    rows_ = std::move(page);
    batches_->setRowCount(0);
    batches_->setRowCount(shownBatches());
  } else {
    rows_.erase(rows_.begin(), rows_.begin() + covered);
    rows_.insert(rows_.begin(), std::make_move_iterator(page.begin()),
                 std::make_move_iterator(page.end()));
    batches_->model()->insertRows(0, pageRows - covered);
  }
  fill(0, pageRows);
}

void HistoryTab::appendBatches(std::vector<BatchRow> rows) {
  const int from = shownBatches();
  rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
               std::make_move_iterator(rows.end()));
  // A page that came back short means the list is complete after all.
  if (rows.size() < static_cast<std::size_t>(kPage)) total_ = shownBatches();
  batches_->setRowCount(shownBatches());
  fill(from, shownBatches());
}

void HistoryTab::fill(int from, int to) {
  for (int row = from; row < to; ++row) {
    const BatchRow& batch = rows_[static_cast<std::size_t>(row)];
    setCell(*batches_, row, 0,
            batch.received ? localTime(*batch.received) : phoneText(batch.receivedAt));
    setCell(*batches_, row, 1,
            batch.device.empty() ? QString::fromUtf8(kNoDevice) : phoneText(batch.device));
    setCell(*batches_, row, 2, countText(batch.samples), true);
    setCell(*batches_, row, 3, countText(batch.deletions), true);
    setCell(*batches_, row, 4,
            batch.rawBytes ? sizeText(*batch.rawBytes) : QString::fromUtf8(kRawGone), true);
  }
}

std::optional<BatchCursor> HistoryTab::next() const {
  if (rows_.empty() || shownBatches() >= total_) return std::nullopt;
  return BatchCursor{rows_.back().receivedAt, rows_.back().batchId};
}

void HistoryTab::scrolled() {
  const QScrollBar* bar = batches_->verticalScrollBar();
  // Within a screenful of the end, or no scrolling at all yet.
  if (next() && bar->value() >= bar->maximum() - bar->pageStep()) Q_EMIT moreWanted();
}

// With two or more phones, each phone's last batch follows the outcomes.
void HistoryTab::showDiary(const DiarySnapshot& diary) {
  const std::size_t phones = diary.phones.size() > 1 ? diary.phones.size() : 0;
  const int rows = static_cast<int>(kOutcomes + phones);
  if (diary_->rowCount() != rows) {
    diary_->setRowCount(rows);
    diary_->setFixedHeight(diary_->horizontalHeader()->sizeHint().height() +
                           diary_->verticalHeader()->defaultSectionSize() * rows +
                           2 * diary_->frameWidth());
  }
  int row = static_cast<int>(kOutcomes);
  for (const auto& [device, visit] : diary.phones) {
    if (phones == 0) break;
    setCell(*diary_, row, 0, phoneBatchText(device));
    setCell(*diary_, row, 1, QString(), true);
    setCell(*diary_, row, 2,
            localTime(
                std::chrono::duration_cast<std::chrono::milliseconds>(visit.last.time_since_epoch())
                    .count()));
    setCell(*diary_, row++, 3, visit.peer.empty() ? QStringLiteral("—") : phoneText(visit.peer));
  }
  for (std::size_t i = 0; i < kOutcomes; ++i) {
    const auto outcome = static_cast<Outcome>(i);
    const OutcomeEntry& entry = diary[outcome];
    const int row = static_cast<int>(i);
    setCell(*diary_, row, 0, entryText(outcome, entry));
    setCell(*diary_, row, 1, countText(entry.count), true);
    setCell(*diary_, row, 2,
            entry.last ? localTime(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       entry.last->time_since_epoch())
                                       .count())
                       : QString::fromUtf8(kNothing));
    setCell(*diary_, row, 3,
            entry.peer.empty() ? QString::fromUtf8(kNothing) : phoneText(entry.peer));
  }
}

}  // namespace dovra

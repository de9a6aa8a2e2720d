/*
 * Shows the batch list above a table of connection outcomes and drives the loading of the list to
 * its end. The model's requests are passed on as the tab's own moreWanted signal, and answers go
 * straight to the model, whose pageEnded brings control back here. toEnd_ carries the End key's
 * wish across those answers: eventFilter sets or clears it, and towardsEnd takes one step each
 * time it is called while it is set. The diary is independent of this and is rewritten from each
 * snapshot.
 */
#include "app/data/history_tab.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QTableView>
#include <QTableWidget>
#include <QVBoxLayout>
#include <chrono>

#include "app/data/data_tables.h"
#include "app/state/texts.h"
#include "app/widgets/phone_text.h"
#include "app/widgets/style.h"

namespace dovra {

HistoryTab::HistoryTab(int page, QWidget* parent)
    : QWidget(parent), model_(new HistoryModel(page, this)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  heading_ = style::label(QString(), style::sized(15, QFont::Bold));
  heading_->setObjectName(QStringLiteral("batchHeading"));
  column->addWidget(heading_);
  batches_ = new QTableView;
  shapeTable(*batches_, "batches");
  // Set before the widths, since the header has no sections to size until the model gives it
  // columns.
  batches_->setModel(model_);
  QHeaderView* header = batches_->horizontalHeader();
  header->resizeSection(0, 150);
  header->resizeSection(1, 220);
  header->resizeSection(2, 90);
  header->resizeSection(3, 90);
  // The device takes the room left, so the sizes stay beside the counts.
  header->setStretchLastSection(false);
  header->setSectionResizeMode(1, QHeaderView::Stretch);
  header->resizeSection(4, 110);
  batches_->installEventFilter(this);
  connect(model_, &HistoryModel::moreWanted, this, &HistoryTab::moreWanted);
  // Runs after pages asked for by scrolling too, where toEnd_ is unset and towardsEnd does
  // nothing. A page dropped because the list changed counts as answered, so the way to the end
  // goes on from the new last row.
  connect(model_, &HistoryModel::pageEnded, this, [this](bool answered) {
    // A page that failed ends the way to the end: End asks again.
    if (!answered) toEnd_ = false;
    towardsEnd();
  });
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
  // Lays out the outcome rows and fixes the table's height before a first snapshot arrives.
  showDiary(DiarySnapshot{});
}

void HistoryTab::showNewest(std::vector<BatchRow> page, std::int64_t total,
                            const PhoneChoice& phone) {
  heading_->setText(batchesHeading(countText(total)));
  model_->showNewest(std::move(page), total, phone);
}

// End and Ctrl+End go to the oldest batch, loading what is not loaded yet;
// any other key on the list stops that way.
bool HistoryTab::eventFilter(QObject* watched, QEvent* event) {
  if (watched != batches_ || event->type() != QEvent::KeyPress) {
    return QWidget::eventFilter(watched, event);
  }
  const auto* key = static_cast<QKeyEvent*>(event);
  // End on the numeric keypad carries this modifier and should count as plain End.
  const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
  if (key->key() != Qt::Key_End ||
      (modifiers != Qt::NoModifier && modifiers != Qt::ControlModifier)) {
    // A page already asked for still joins the list; only the jump to the oldest batch is given
    // up. The key itself goes on to the table.
    toEnd_ = false;
    return QWidget::eventFilter(watched, event);
  }
  toEnd_ = true;
  towardsEnd();
  // Keeps the key from the table, whose own End handling would move within the rows loaded so far.
  return true;
}

void HistoryTab::towardsEnd() {
  if (!toEnd_) return;
  // With 250 batches, 100 of them loaded and pages of 100, End asks for the second page, its
  // answer asks for the third, and the answer to that finds nothing left and selects row 249. If
  // scrolling has already asked for a page, its pageEnded calls this again.
  if (model_->next()) {
    // One page per answer: the window goes on meanwhile.
    if (!model_->fetching()) model_->fetchMore({});
    return;
  }
  toEnd_ = false;
  const int last = model_->rowCount() - 1;
  // next() returns nothing for an empty list as well, so there may be no row to select.
  if (last < 0) return;
  batches_->selectRow(last);
  batches_->scrollTo(model_->index(last, 0));
}

// With two or more phones, each phone's last batch follows the outcomes.
void HistoryTab::showDiary(const DiarySnapshot& diary) {
  // A single phone counts as 0 here, which leaves out its row and ends the loop below at once.
  const std::size_t phones = diary.phones.size() > 1 ? diary.phones.size() : 0;
  const int rows = static_cast<int>(kOutcomes + phones);
  if (diary_->rowCount() != rows) {
    diary_->setRowCount(rows);
    // Header, rows and both frame edges: with the scroll bar off, a height that did not follow the
    // row count would cut rows off.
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
    // Relies on the outcomes being numbered from 0 to kOutcomes - 1, which also makes each one's
    // number its row.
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

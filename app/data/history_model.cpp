/*
 * Keeps the loaded batches as one run of rows from the newest down and serves it to Qt views as a
 * table. showNewest renews the top of that run or replaces it whole, and appendBatches extends its
 * bottom. Both work on rows_, total_ and phone_; next() derives the cursor of the following page
 * from the first two. A request leaves fetchMore as moreWanted and has to be answered by
 * appendBatches or pageFailed, because fetching_ holds back further requests until then.
 */
#include "app/data/history_model.h"

#include <algorithm>

#include "app/data/data_tables.h"
#include "app/state/texts.h"
#include "app/widgets/phone_text.h"

namespace dovra {
namespace {

constexpr int kColumns = 5;

// The counts and the size are figures, right-aligned.
bool isFigure(int column) { return column >= 2; }

}  // namespace

// At least 1, because showNewest calls page.back() on a page of page_ rows; with 0 an empty page
// would pass as a full one.
HistoryModel::HistoryModel(int page, QObject* parent)
    : QAbstractTableModel(parent), page_(std::max(page, 1)) {}

void HistoryModel::showNewest(std::vector<BatchRow> page, std::int64_t total,
                              const PhoneChoice& phone) {
  total_ = total;
  // Compared before phone_ is overwritten: rows of another choice must not be kept below the new
  // page.
  const bool samePhone = phone == phone_;
  phone_ = phone;
  const int pageRows = static_cast<int>(page.size());
  // The loaded rows up to the one the page ends on are the page's to
  // replace; those below it stay. A short page holds every batch, so
  // nothing stays.
  auto last = rows_.end();
  if (pageRows == page_ && samePhone) {
    last = std::find_if(rows_.begin(), rows_.end(),
                        [&](const BatchRow& row) { return row.batchId == page.back().batchId; });
  }
  // The number of loaded rows the page replaces, or -1 when its last batch is not among them. More
  // than pageRows means rows have gone from the top, which an insertion cannot express, so the
  // model resets. With pages of 100 and 250 rows loaded, 3 new batches put the page's last one at
  // index 96: covered is 97, added is 3, and 253 rows result.
  const int covered = last == rows_.end() ? -1 : static_cast<int>(last - rows_.begin()) + 1;
  if (covered < 0 || covered > pageRows) {
    beginResetModel();
    rows_ = std::move(page);
    endResetModel();
    return;
  }
  rows_.erase(rows_.begin(), rows_.begin() + covered);
  const int added = pageRows - covered;
  if (added > 0) beginInsertRows({}, 0, added - 1);
  rows_.insert(rows_.begin(), std::make_move_iterator(page.begin()),
               std::make_move_iterator(page.end()));
  if (added > 0) endInsertRows();
  if (pageRows > 0) Q_EMIT dataChanged(index(0, 0), index(pageRows - 1, kColumns - 1));
}

void HistoryModel::appendBatches(const BatchCursor& after, const PhoneChoice& phone,
                                 std::vector<BatchRow> rows) {
  fetching_ = false;
  const auto end = next();
  // The answer fits only if the list still ends at the batch it was asked from.
  if (end && phone == phone_ && end->receivedAt == after.receivedAt &&
      end->batchId == after.batchId) {
    // A page that came back short means the list is complete after all.
    const bool complete = rows.size() < static_cast<std::size_t>(page_);
    if (!rows.empty()) {
      const int from = rowCount();
      beginInsertRows({}, from, from + static_cast<int>(rows.size()) - 1);
      rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                   std::make_move_iterator(rows.end()));
      endInsertRows();
    }
    // Lowering the total to what is loaded makes next() return nothing, which ends the fetching:
    // 40 rows joining 200 in pages of 100 set it to 240.
    if (complete) total_ = rowCount();
  }
  Q_EMIT pageEnded(true);
}

void HistoryModel::pageFailed() {
  fetching_ = false;
  Q_EMIT pageEnded(false);
}

std::optional<BatchCursor> HistoryModel::next() const {
  if (rows_.empty() || rowCount() >= total_) return std::nullopt;
  return BatchCursor{rows_.back().receivedAt, rows_.back().batchId};
}

int HistoryModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QString HistoryModel::text(const BatchRow& batch, int column) const {
  switch (column) {
    case 0:
      return batch.received ? localTime(*batch.received) : phoneText(batch.receivedAt);
    case 1:
      return batch.device.empty() ? QString::fromUtf8(kNoDevice) : phoneText(batch.device);
    case 2:
      return countText(batch.samples);
    case 3:
      return countText(batch.deletions);
    default:
      return batch.rawBytes ? sizeText(*batch.rawBytes) : QString::fromUtf8(kRawGone);
  }
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const {
  // batch() indexes rows_ without a check, so a stale row has to be turned away here.
  if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) return {};
  if (role == Qt::DisplayRole) return text(batch(index.row()), index.column());
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(Qt::Alignment(
        (isFigure(index.column()) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
  }
  return {};
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  static const char* const headers[kColumns] = {kReceivedColumn, kDeviceColumn, kSamplesColumn,
                                                kDeletionsColumn, kRawFileColumn};
  if (section < 0 || section >= kColumns) return {};
  return QString::fromUtf8(headers[section]);
}

Qt::ItemFlags HistoryModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

bool HistoryModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !fetching_ && next().has_value();
}

void HistoryModel::fetchMore(const QModelIndex& parent) {
  if (!canFetchMore(parent)) return;
  // Set before the signal, so that a slot answering at once clears it and does not leave it stuck.
  fetching_ = true;
  Q_EMIT moreWanted(*next());
}

}  // namespace dovra

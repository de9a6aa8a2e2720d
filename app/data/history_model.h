#pragma once

// The stored batches of the 同步记录 tab as an item model, newest first:
// received, device, samples, deletions and the size of the raw file. It
// holds the rows loaded so far (rowCount) and fetches the next page when
// a view asks (canFetchMore/fetchMore): it says so with moreWanted, and
// the page comes back asynchronously through appendBatches.
//
// Threading: main thread only, like every model a view shows.

#include <QAbstractTableModel>
#include <cstdint>
#include <optional>
#include <vector>

#include "reading/reader.h"
#include "reading/series.h"

namespace dovra {

class HistoryModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // The rows a page holds in the product.
  static constexpr int kPage = 100;

  // `page`, the rows each page holds, is at least 1.
  explicit HistoryModel(int page, QObject* parent = nullptr);

  int page() const { return page_; }

  // Shows `page`, the newest of `total` stored batches of `phone` (at most
  // page() rows). The rows loaded below the page's last one stay as they
  // are, so a refresh costs one page however far the list was scrolled;
  // when that row is not loaded, or the rows are another phone's choice,
  // `page` replaces the list.
  void showNewest(std::vector<BatchRow> page, std::int64_t total, const PhoneChoice& phone);
  // The page of `phone` asked for from `after` came back: it joins the
  // end, unless the list has changed since and no longer ends there or
  // is another phone's. A short page means every batch is loaded.
  void appendBatches(const BatchCursor& after, const PhoneChoice& phone,
                     std::vector<BatchRow> rows);
  // The page asked for did not come; a later fetchMore asks again.
  void pageFailed();

  // Where the next page starts; nothing when every batch is loaded.
  std::optional<BatchCursor> next() const;
  // A page has been asked for and has not come back yet.
  bool fetching() const { return fetching_; }
  std::int64_t total() const { return total_; }
  const BatchRow& batch(int row) const { return rows_[static_cast<std::size_t>(row)]; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;

 Q_SIGNALS:
  // The next page, the one that starts after `after`, is wanted; it is
  // asked for once until appendBatches or pageFailed answers.
  void moreWanted(const BatchCursor& after);
  // The page asked for came back (`answered`: it joined the list, or was
  // dropped as the list had changed) or failed.
  void pageEnded(bool answered);

 private:
  QString text(const BatchRow& batch, int column) const;

  int page_;
  std::vector<BatchRow> rows_;
  std::int64_t total_ = 0;
  PhoneChoice phone_;  // whose batches the rows are
  bool fetching_ = false;
};

}  // namespace dovra

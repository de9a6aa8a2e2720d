#pragma once

// The 同步记录 tab: every stored batch, newest first (received, device,
// samples, deletions, size of the raw file), a page at a time as the user
// scrolls down; under it the connection diary, one row per outcome with its
// count, last time and last peer.
//
// Threading: main thread only, like every widget.

#include <QWidget>
#include <optional>
#include <vector>

#include "reading/reader.h"
#include "receiver/diary.h"

class QLabel;
class QTableWidget;

namespace dovra {

class HistoryTab : public QWidget {
  Q_OBJECT

 public:
  // The rows a page asks for.
  static constexpr int kPage = 100;

  explicit HistoryTab(QWidget* parent = nullptr);

  // Shows `page`, the newest of `total` stored batches (at most kPage). The
  // rows shown below the page's last one stay as they are, so a refresh costs
  // one page however far the list was scrolled; when that row is not shown,
  // `page` replaces the list.
  void showNewest(std::vector<BatchRow> page, std::int64_t total);
  // Adds the page that followed the rows shown.
  void appendBatches(std::vector<BatchRow> rows);
  void showDiary(const DiarySnapshot& diary);

  int shownBatches() const { return static_cast<int>(rows_.size()); }
  // Where the next page starts; nothing when every batch is shown.
  std::optional<BatchCursor> next() const;

 Q_SIGNALS:
  // The list was scrolled near its end and more batches are stored.
  void moreWanted();

 private:
  void fill(int from, int to);
  void scrolled();

  std::vector<BatchRow> rows_;
  std::int64_t total_ = 0;
  QLabel* heading_ = nullptr;
  QTableWidget* batches_ = nullptr;
  QTableWidget* diary_ = nullptr;
};

}  // namespace dovra

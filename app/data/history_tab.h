#pragma once

// The 同步记录 tab: every stored batch, newest first (received, device,
// samples, deletions, size of the raw file; HistoryModel), a page at a time
// as the user scrolls down; End or Ctrl+End on the list loads every page,
// one answer at a time while the window goes on, and then selects the
// oldest batch. Under it the connection diary, one row per outcome with
// its count, last time and last peer.
//
// Threading: main thread only, like every widget.

#include <QWidget>
#include <optional>
#include <vector>

#include "app/data/history_model.h"
#include "reading/reader.h"
#include "receiver/diary.h"

class QLabel;
class QTableView;
class QTableWidget;

namespace dovra {

class HistoryTab : public QWidget {
  Q_OBJECT

 public:
  // The rows a page asks for.
  static constexpr int kPage = HistoryModel::kPage;

  // `page`: the rows each page holds (kPage; fewer in the tests).
  explicit HistoryTab(int page = kPage, QWidget* parent = nullptr);

  HistoryModel& batches() { return *model_; }

  // Shows `page`, the newest of `total` stored batches of `phone` (at most
  // a page), as HistoryModel::showNewest does.
  void showNewest(std::vector<BatchRow> page, std::int64_t total, const PhoneChoice& phone);
  void showDiary(const DiarySnapshot& diary);

 Q_SIGNALS:
  // The list wants the page after `after` (HistoryModel::moreWanted); the
  // answer goes to batches().appendBatches or batches().pageFailed.
  void moreWanted(const BatchCursor& after);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Fetches the next page on the way to the oldest batch, or, once every
  // batch is loaded, selects it.
  void towardsEnd();

  HistoryModel* model_ = nullptr;
  bool toEnd_ = false;  // End was pressed and the oldest batch is not shown yet
  QLabel* heading_ = nullptr;
  QTableView* batches_ = nullptr;
  QTableWidget* diary_ = nullptr;
};

}  // namespace dovra

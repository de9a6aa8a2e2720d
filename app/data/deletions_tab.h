#pragma once

// The 已删除 tab: the tombstones per type, most first, and the newest
// deletions (uuid, type, when).
//
// Threading: main thread only, like every widget.

#include <QWidget>
#include <vector>

#include "reading/reader.h"

class QLabel;
class QTableWidget;

namespace dovra {

class DeletionsTab : public QWidget {
  Q_OBJECT

 public:
  // How many of the newest deletions are listed.
  static constexpr int kNewest = 200;

  explicit DeletionsTab(QWidget* parent = nullptr);

  void display(const std::vector<DeletionCount>& byType, const std::vector<Deletion>& newest);

 private:
  QLabel* total_ = nullptr;
  QTableWidget* byType_ = nullptr;
  QTableWidget* newest_ = nullptr;
};

}  // namespace dovra

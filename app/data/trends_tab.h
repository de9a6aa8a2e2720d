#pragma once

// The 趋势 tab: the sample types on the left (readable name, count, last
// sample), the chart of the chosen type on the right with its span (7 天,
// 30 天, 90 天, 1 年, 全部), a caption under it and the value of the hovered
// bucket. Instead of the chart it shows the progress of the first build of
// the day cache, the empty state when nothing is stored, or why the cache
// cannot be made.
//
// Threading: main thread only, like every widget.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/data/trend_chart.h"
#include "reading/cache_problem.h"
#include "reading/series.h"

class QButtonGroup;
class QLabel;
class QProgressBar;
class QStackedWidget;
class QTableView;

namespace dovra {

class ElidedLabel;
class TypeListModel;

class TrendsTab : public QWidget {
  Q_OBJECT

 public:
  explicit TrendsTab(QWidget* parent = nullptr);

  // The first build of the day cache: `done` of `total` steps.
  void showProgress(std::int64_t done, std::int64_t total);
  // The types, the first one chosen unless the chosen one is still there.
  void showTypes(std::vector<TypeInfo> types);
  // Nothing stored (or no database yet); or, after setCacheProblem, why
  // there are no trends.
  void showEmpty();
  // The day cache cannot be made (nothing when it can): no type list comes,
  // and the empty state says why instead.
  void setCacheProblem(std::optional<CacheProblem> problem);
  // The chart of the chosen type; ignored unless `type` is still chosen.
  void showChart(const std::string& type, ChartData data);

  const TypeInfo* chosen() const;
  int spanDays() const { return spanDays_; }
  TrendChart& chart() { return *chart_; }

  // The list's fixed width: whatever the phone names a type, the chart keeps its room.
  static constexpr int kListWidth = 420;

 Q_SIGNALS:
  // The chosen type or span changed: the chart needs new buckets.
  void chartWanted();

 private:
  QWidget* buildList();
  QWidget* buildChartPage();
  QWidget* buildProgressPage();
  void choose(int row);

  TypeListModel* types_ = nullptr;
  int chosenRow_ = -1;
  bool listing_ = false;  // showTypes is changing the list: no choosing meanwhile
  int spanDays_ = 30;
  std::optional<CacheProblem> cacheProblem_;

  QTableView* list_ = nullptr;
  QStackedWidget* pages_ = nullptr;
  QWidget* chartPage_ = nullptr;
  QWidget* progressPage_ = nullptr;
  QLabel* empty_ = nullptr;
  ElidedLabel* title_ = nullptr;
  QLabel* progressNote_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QButtonGroup* spans_ = nullptr;
  TrendChart* chart_ = nullptr;
  QLabel* caption_ = nullptr;
  QLabel* hover_ = nullptr;
};

}  // namespace dovra

/*
 * Builds the list, chart, progress and empty pages once in a stack, then switches pages as
 * showProgress, showTypes and showEmpty are called. A click on a row or a span ends in
 * chartWanted; the listener can read chosen() and spanDays(), and the buckets come back through
 * showChart. The choice lives in chosenRow_, an index into the model's current rows, so it is
 * dropped and set anew whenever the rows change. While that happens listing_ mutes the list's own
 * selection signal.
 */
#include "app/data/trends_tab.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

#include "app/data/chart_span.h"
#include "app/data/data_tables.h"
#include "app/data/type_list_model.h"
#include "app/state/texts.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/phone_text.h"
#include "app/widgets/style.h"

namespace dovra {
namespace {

QString grainName(Grain grain) {
  switch (grain) {
    case Grain::day:
      return QString::fromUtf8(kDayWord);
    case Grain::week:
      return QString::fromUtf8(kWeekWord);
    case Grain::month:
      return QString::fromUtf8(kMonthWord);
  }
  return {};
}

QString captionOf(const ChartData& data) {
  const QString per = grainName(data.grain);
  // Phones take precedence: such data gets the phones caption whatever its aggregate.
  if (data.sourcesArePhones || !data.phones.empty()) return phonesCaption(data.how, per);
  switch (data.how) {
    case Aggregate::sum:
      return sumCaption(per);
    case Aggregate::range:
      return rangeCaption(per);
    case Aggregate::duration:
      return durationCaption(per);
  }
  return {};
}

}  // namespace

TrendsTab::TrendsTab(QWidget* parent) : QWidget(parent) {
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(12, 12, 12, 8);
  pages_ = new QStackedWidget;
  pages_->setObjectName(QStringLiteral("trendPages"));
  root->addWidget(pages_);

  auto* content = new QWidget;
  auto* row = new QHBoxLayout(content);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(16);
  row->addWidget(buildList());
  row->addWidget(buildChartPage(), 1);
  // This page is the list and the chart together, not just what buildChartPage returns;
  // showProgress compares against it.
  chartPage_ = content;
  pages_->addWidget(content);

  pages_->addWidget(buildProgressPage());
  empty_ = style::label(QString::fromUtf8(kNoDataYet), style::sized(16), style::secondary(*this));
  empty_->setObjectName(QStringLiteral("emptyState"));
  empty_->setAlignment(Qt::AlignCenter);
  empty_->setTextFormat(Qt::PlainText);
  // A folder's path may be long.
  empty_->setWordWrap(true);
  pages_->addWidget(empty_);
  // Without this the stack would open on the first page added, an empty list and chart.
  pages_->setCurrentWidget(progressPage_);
}

QWidget* TrendsTab::buildList() {
  list_ = new QTableView;
  shapeTable(*list_, "types");
  types_ = new TypeListModel(list_);
  list_->setModel(types_);
  list_->setFixedWidth(kListWidth);
  list_->horizontalHeader()->resizeSection(0, 190);
  list_->horizontalHeader()->resizeSection(1, 80);
  // Connected only after setModel, which gives the view a new selection model; an earlier
  // connection would miss it.
  connect(list_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
          [this](const QModelIndex& current) {
            // With no current row the index is invalid and its row is -1, which choose ignores.
            if (!listing_) choose(current.row());
          });
  return list_;
}

QWidget* TrendsTab::buildChartPage() {
  auto* page = new QWidget;
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  auto* header = new QHBoxLayout;
  title_ = new ElidedLabel;
  title_->setFont(style::sized(17, QFont::Bold));
  title_->setObjectName(QStringLiteral("chartTitle"));
  header->addWidget(title_, 1);
  spans_ = new QButtonGroup(this);
  for (const int days : kSpans) {
    auto* choice = style::button(spanName(days), "span");
    choice->setObjectName(QStringLiteral("span%1").arg(days));
    choice->setCheckable(true);
    choice->setMinimumWidth(56);
    choice->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    choice->setChecked(days == spanDays_);
    spans_->addButton(choice, days);
    header->addWidget(choice);
  }
  // The button ids are the spans in days. A click on the span already checked also lands here and
  // asks again.
  connect(spans_, &QButtonGroup::idClicked, this, [this](int days) {
    spanDays_ = days;
    Q_EMIT chartWanted();
  });
  column->addLayout(header);
  chart_ = new TrendChart;
  chart_->setObjectName(QStringLiteral("chart"));
  column->addWidget(chart_, 1);
  caption_ = style::label(QString(), style::sized(12), style::secondary(*this));
  caption_->setObjectName(QStringLiteral("caption"));
  caption_->setTextFormat(Qt::PlainText);
  column->addWidget(caption_);
  hover_ = style::label(QString(), font());
  hover_->setObjectName(QStringLiteral("hoverValue"));
  hover_->setTextFormat(Qt::PlainText);
  column->addWidget(hover_);
  // An empty text brings the hint back in place of the last value.
  connect(chart_, &TrendChart::hovered, this, [this](const QString& text) {
    hover_->setText(text.isEmpty() ? QString::fromUtf8(kHoverHint) : text);
  });
  return page;
}

QWidget* TrendsTab::buildProgressPage() {
  progressPage_ = new QWidget;
  auto* column = new QVBoxLayout(progressPage_);
  column->addStretch(1);
  // Empty until the cache build reports: an open with a built cache only
  // waits for its first answer here.
  progressNote_ = style::label(QString(), style::sized(15));
  progressNote_->setAlignment(Qt::AlignCenter);
  column->addWidget(progressNote_);
  progress_ = new QProgressBar;
  progress_->setObjectName(QStringLiteral("cacheProgress"));
  // A range of 0 to 0 makes the bar a busy indicator until a total is known.
  progress_->setRange(0, 0);
  progress_->setFixedWidth(360);
  column->addWidget(progress_, 0, Qt::AlignHCenter);
  column->addStretch(1);
  return progressPage_;
}

void TrendsTab::showProgress(std::int64_t done, std::int64_t total) {
  progressNote_->setText(QString::fromUtf8(kBuildingCache));
  // The bar counts in thousandths, which any total fits.
  progress_->setRange(0, total > 0 ? 1000 : 0);
  if (total > 0)
    progress_->setValue(static_cast<int>(std::min<std::int64_t>(done, total) * 1000 / total));
  // A chart already on show stays; progress only replaces the other pages.
  if (pages_->currentWidget() != chartPage_) pages_->setCurrentWidget(progressPage_);
}

// Only stored here: the text appears at the next showEmpty, so call this first.
void TrendsTab::setCacheProblem(std::optional<CacheProblem> problem) {
  cacheProblem_ = std::move(problem);
}

void TrendsTab::showEmpty() {
  empty_->setText(cacheProblem_ ? cacheProblemText(*cacheProblem_) : QString::fromUtf8(kNoDataYet));
  chosenRow_ = -1;
  listing_ = true;
  types_->setTypes({});
  listing_ = false;
  pages_->setCurrentWidget(empty_);
}

void TrendsTab::showTypes(std::vector<TypeInfo> types) {
  if (types.empty()) return showEmpty();
  // Copied before anything changes: chosen() needs the old chosenRow_, and its pointer leads into
  // rows that setTypes replaces.
  const std::string was = chosen() ? chosen()->type : std::string();
  chosenRow_ = -1;  // so that choose() asks for the chart again
  listing_ = true;
  types_->setTypes(std::move(types));
  // The choice follows its type, not its row: a type that moved from row 4 to row 2 gives 2, and
  // one that is gone gives -1, raised to the first row.
  const int keep = std::max(0, types_->rowOf(was));
  const QModelIndex current = types_->index(keep, 0);
  if (list_->currentIndex() != current) list_->setCurrentIndex(current);
  listing_ = false;
  pages_->setCurrentWidget(chartPage_);
  // The selection handler was muted above, so the choice is made here, and chartWanted goes out
  // once per new list even if the row is the same.
  choose(keep);
}

void TrendsTab::choose(int row) {
  if (row < 0 || row >= types_->rowCount() || row == chosenRow_) return;
  chosenRow_ = row;
  title_->setFullText(types_->name(row));
  Q_EMIT chartWanted();
}

// The pointer leads into the model's rows: use it at once, not after the next showTypes or
// showEmpty.
const TypeInfo* TrendsTab::chosen() const {
  if (chosenRow_ < 0 || chosenRow_ >= types_->rowCount()) return nullptr;
  return &types_->type(chosenRow_);
}

void TrendsTab::showChart(const std::string& type, ChartData data) {
  // An answer may arrive after another type was chosen or the list was emptied; it is dropped.
  if (!chosen() || chosen()->type != type) return;
  // The caption reads `data` before display() below takes it by move.
  caption_->setText(chartCaption(daysText(data.from, data.to), captionOf(data)));
  hover_->setText(QString::fromUtf8(kHoverHint));
  chart_->display(std::move(data));
}

}  // namespace dovra

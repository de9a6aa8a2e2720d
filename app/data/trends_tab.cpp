#include "app/data/trends_tab.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "app/data/chart_span.h"
#include "app/data/data_tables.h"
#include "app/state/texts.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/phone_text.h"
#include "app/widgets/style.h"

namespace dovra {
namespace {

// The readable name of a known type, else the type's own text.
std::string readableName(const std::string& type) {
  const std::optional<QString> known = typeName(type);
  return known ? known->toStdString() : type;
}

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
  pages_->setCurrentWidget(progressPage_);
}

QWidget* TrendsTab::buildList() {
  list_ = dataTable("types", {QString::fromUtf8(kTypeColumn), QString::fromUtf8(kCountColumn),
                              QString::fromUtf8(kLatestColumn)});
  list_->setFixedWidth(kListWidth);
  list_->horizontalHeader()->resizeSection(0, 190);
  list_->horizontalHeader()->resizeSection(1, 80);
  connect(list_, &QTableWidget::currentCellChanged, this, [this](int row) { choose(row); });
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
  if (pages_->currentWidget() != chartPage_) pages_->setCurrentWidget(progressPage_);
}

void TrendsTab::setCacheProblem(std::optional<CacheProblem> problem) {
  cacheProblem_ = std::move(problem);
}

void TrendsTab::showEmpty() {
  empty_->setText(cacheProblem_ ? cacheProblemText(*cacheProblem_) : QString::fromUtf8(kNoDataYet));
  types_.clear();
  chosenRow_ = -1;
  list_->setRowCount(0);
  pages_->setCurrentWidget(empty_);
}

void TrendsTab::showTypes(std::vector<TypeInfo> types) {
  if (types.empty()) return showEmpty();
  const std::string was = chosen() ? chosen()->type : std::string();
  types_ = std::move(types);
  // The types with the most samples first, where the eye starts.
  std::stable_sort(types_.begin(), types_.end(),
                   [](const TypeInfo& a, const TypeInfo& b) { return a.count > b.count; });
  namesTaken_.clear();
  for (const TypeInfo& type : types_) ++namesTaken_[readableName(type.type)];
  int keep = 0;
  {
    const QSignalBlocker quiet(list_);
    list_->setRowCount(static_cast<int>(types_.size()));
    for (int row = 0; row < static_cast<int>(types_.size()); ++row) {
      const TypeInfo& type = types_[static_cast<std::size_t>(row)];
      if (type.type == was) keep = row;
      setCell(*list_, row, 0, shownName(type));
      setCell(*list_, row, 1, countText(type.count), true);
      setCell(*list_, row, 2,
              type.lastStart ? localTime(*type.lastStart) : QString::fromUtf8(kNothing));
    }
    list_->setCurrentCell(keep, 0);
  }
  pages_->setCurrentWidget(chartPage_);
  chosenRow_ = -1;  // so that choose() asks for the chart again
  choose(keep);
}

void TrendsTab::choose(int row) {
  if (row < 0 || row >= static_cast<int>(types_.size()) || row == chosenRow_) return;
  chosenRow_ = row;
  title_->setFullText(shownName(types_[static_cast<std::size_t>(row)]));
  Q_EMIT chartWanted();
}

QString TrendsTab::shownName(const TypeInfo& type) const {
  // Two spellings of one type share a readable name; their own texts tell
  // them apart.
  const std::string name = readableName(type.type);
  const auto taken = namesTaken_.find(name);
  if (taken == namesTaken_.end() || taken->second < 2 || name == type.type) {
    return phoneText(name);
  }
  return phoneText(spellingText(name, type.type));
}

const TypeInfo* TrendsTab::chosen() const {
  if (chosenRow_ < 0 || chosenRow_ >= static_cast<int>(types_.size())) return nullptr;
  return &types_[static_cast<std::size_t>(chosenRow_)];
}

void TrendsTab::showChart(const std::string& type, ChartData data) {
  if (!chosen() || chosen()->type != type) return;
  caption_->setText(chartCaption(daysText(data.from, data.to), captionOf(data)));
  hover_->setText(QString::fromUtf8(kHoverHint));
  chart_->display(std::move(data));
}

}  // namespace dovra

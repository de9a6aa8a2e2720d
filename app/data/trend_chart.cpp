#include "app/data/trend_chart.h"

#include <QAreaSeries>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QEvent>
#include <QFontMetricsF>
#include <QLineSeries>
#include <QStringList>
#include <QValueAxis>
#include <algorithm>
#include <cmath>

#include "app/state/texts.h"
#include "app/widgets/phone_text.h"
#include "app/widgets/style.h"

namespace dovra {
namespace {

constexpr double kHour = 3600.0 * 1000.0;

QString day(Millis instant) {
  return QDateTime::fromMSecsSinceEpoch(instant).toString(QStringLiteral("yyyy-MM-dd"));
}

// Whole numbers without a fraction, others to one place.
QString figure(double value) {
  const bool whole = std::abs(value - std::round(value)) < 0.05;
  return QString::number(value, 'f', whole ? 0 : 1);
}

QString withUnit(double value, const QString& unit) {
  return unit.isEmpty() ? figure(value) : figure(value) + u' ' + unit;
}

QColor faded(QColor colour, int alpha) {
  colour.setAlpha(alpha);
  return colour;
}

// `from` moved `share` of the way towards `to`.
QColor blended(const QColor& from, const QColor& to, double share) {
  const auto mix = [share](double a, double b) {
    return static_cast<int>(std::lround(a + (b - a) * share));
  };
  return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                mix(from.blue(), to.blue()));
}

// Qt sets aside room for the value axis's title beside its labels, then
// takes back from it as much as "..." would need: beside labels narrower
// than that ("0" to "8" hours of sleep) the title shrinks to "...", drawn
// turned as "⋮". Such labels get a decimal place ("8.0"), which makes them
// wide enough; the places `scale` asks for otherwise.
int placesWithRoom(const ValueScale& scale, const QFont& font) {
  const QFontMetricsF metrics(font);
  const double least = metrics.horizontalAdvance(QStringLiteral("..."));
  double widest = 0;
  for (const double end : {scale.from, scale.to}) {
    widest = std::max(widest, metrics.horizontalAdvance(QString::number(end, 'f', scale.decimals)));
  }
  return widest > least ? scale.decimals : scale.decimals + 1;
}

// The colour of the `index`th phone: the first in the chart's own teal.
QColor phoneColour(std::size_t index) {
  static const QColor others[] = {QColor(0xE0, 0x7A, 0x2E), QColor(0x7B, 0x61, 0xC9),
                                  QColor(0x2E, 0x7B, 0xD6), QColor(0xC9, 0x3C, 0x6B)};
  if (index == 0) return style::teal();
  return others[(index - 1) % std::size(others)];
}

const Bucket* bucketIn(const std::vector<Bucket>& buckets, Millis instant) {
  const auto after =
      std::upper_bound(buckets.begin(), buckets.end(), instant,
                       [](Millis at, const Bucket& bucket) { return at < bucket.start; });
  if (after == buckets.begin()) return nullptr;
  const Bucket& candidate = *std::prev(after);
  return instant < candidate.end ? &candidate : nullptr;
}

}  // namespace

QString daysText(Millis from, Millis to) {
  // `to` is the midnight after the last day; an hour back is inside it.
  return daysRangeText(day(from), day(to - 3600 * 1000));
}

QString bucketSpan(const Bucket& bucket, Grain grain) {
  switch (grain) {
    case Grain::day:
      return day(bucket.start);
    case Grain::week:
      return daysText(bucket.start, bucket.end);
    case Grain::month:
      return QDateTime::fromMSecsSinceEpoch(bucket.start).toString(QStringLiteral("yyyy-MM"));
  }
  return day(bucket.start);
}

double plotted(const Bucket& bucket, Aggregate how) {
  return how == Aggregate::duration ? bucket.value / kHour : bucket.value;
}

QString bucketText(const Bucket& bucket, Aggregate how, const std::string& unit, Grain grain,
                   const std::string& type, bool sourcesArePhones) {
  const QString span = bucketSpan(bucket, grain);
  const QString shownUnit = unitText(how, unit, type);
  switch (how) {
    case Aggregate::sum: {
      QStringList shares;
      if (bucket.sources.size() >= 2) {
        for (const auto& [source, value] : bucket.sources) {
          shares << (sourcesArePhones ? phoneName(source) : phoneText(source, 40)) + u' ' +
                        figure(value);
        }
      }
      return sumText(span, withUnit(bucket.value, shownUnit), shares);
    }
    case Aggregate::range:
      return rangeText(span, figure(bucket.value), figure(bucket.min),
                       withUnit(bucket.max, shownUnit));
    case Aggregate::duration:
      return span + QStringLiteral(" · ") + withUnit(plotted(bucket, how), shownUnit);
  }
  return span;
}

QString phonesText(const ChartData& data, Millis instant) {
  QStringList parts;
  const Bucket* any = nullptr;
  for (const PhoneBuckets& phone : data.phones) {
    const Bucket* bucket = bucketIn(phone.buckets, instant);
    if (!bucket) continue;
    any = bucket;
    const QString value = data.how == Aggregate::range
                              ? QStringLiteral("平均 ") + figure(bucket->value)
                              : figure(plotted(*bucket, data.how));
    parts << phoneName(phone.phone) + u' ' + value;
  }
  if (!any) return {};
  return bucketSpan(*any, data.grain) + QStringLiteral(" · ") + parts.join(QStringLiteral(" · ")) +
         u' ' + unitText(data.how, data.unit);
}

ValueScale valueScale(double low, double high) {
  if (!std::isfinite(low) || !std::isfinite(high)) return {};
  if (!(high > low)) high = low + 1;  // one value, or none
  // About four intervals, as many as the chart's height holds readably.
  const double rough = (high - low) / 4;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = 10 * power;
  for (const double multiple : {1.0, 2.0, 5.0}) {
    if (multiple * power >= rough) {
      step = multiple * power;
      break;
    }
  }
  ValueScale scale;
  scale.from = std::floor(low / step) * step;
  scale.to = std::ceil(high / step) * step;
  scale.ticks = std::max(2, static_cast<int>(std::lround((scale.to - scale.from) / step)) + 1);
  // A step of 0.5 needs one place, of 0.01 two; whole steps none.
  scale.decimals = std::max(0, -static_cast<int>(std::floor(std::log10(step) + 1e-9)));
  return scale;
}

TrendChart::TrendChart(QWidget* parent)
    : QChartView(parent), time_(new QDateTimeAxis), values_(new QValueAxis) {
  setRenderHint(QPainter::Antialiasing);
  setFrameShape(QFrame::NoFrame);
  QChart* drawn = chart();
  drawn->setBackgroundPen(Qt::NoPen);
  drawn->legend()->hide();
  drawn->legend()->setAlignment(Qt::AlignTop);
  drawn->legend()->setFont(style::sized(style::kBasePixels - 1));
  drawn->setBackgroundRoundness(0);
  drawn->setMargins(QMargins(4, 8, 12, 4));
  drawn->addAxis(time_, Qt::AlignBottom);
  drawn->addAxis(values_, Qt::AlignLeft);
  for (QAbstractAxis* axis :
       {static_cast<QAbstractAxis*>(time_), static_cast<QAbstractAxis*>(values_)}) {
    axis->setLabelsFont(style::sized(style::kBasePixels - 1));
    axis->setTitleFont(style::sized(style::kBasePixels - 1));
  }
  time_->setTickCount(7);
  followPalette();
}

void TrendChart::changeEvent(QEvent* event) {
  QChartView::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
    followPalette();
  }
}

// The chart's theme brings colours of its own, dark grey labels on any
// background; each is replaced by the palette's.
void TrendChart::followPalette() {
  const QPalette& colours = palette();
  const QColor base = colours.color(QPalette::Base);
  const QColor text = colours.color(QPalette::Text);
  setBackgroundBrush(base);
  chart()->setBackgroundBrush(base);
  chart()->setPlotAreaBackgroundVisible(false);
  const QColor grid = blended(text, base, 0.85);
  const QColor line = blended(text, base, 0.6);
  for (QAbstractAxis* axis :
       {static_cast<QAbstractAxis*>(time_), static_cast<QAbstractAxis*>(values_)}) {
    axis->setLabelsBrush(text);
    axis->setTitleBrush(text);
    axis->setGridLineColor(grid);
    axis->setLinePenColor(line);
  }
}

void TrendChart::display(ChartData data) {
  data_ = std::move(data);
  chart()->removeAllSeries();
  const bool longSpan = data_.to - data_.from > 100LL * 24 * 3600 * 1000;
  time_->setFormat(longSpan ? QStringLiteral("yyyy-MM") : QStringLiteral("MM-dd"));
  time_->setRange(QDateTime::fromMSecsSinceEpoch(data_.from),
                  QDateTime::fromMSecsSinceEpoch(data_.to));
  // Axis titles are drawn as rich text: the phone's unit must not be markup.
  const QString unit = unitText(data_.how, data_.unit, data_.type);
  values_->setTitleText(unit.toHtmlEscaped());
  chart()->legend()->setVisible(!data_.phones.empty());
  if (!data_.phones.empty()) {
    data_.how == Aggregate::range ? addPhoneLines() : addPhoneBars();
  } else if (data_.how == Aggregate::range) {
    addBand();
  } else {
    addBars();
  }
}

const Bucket* TrendChart::bucketAt(Millis instant) const {
  return bucketIn(data_.buckets, instant);
}

// Each bar is a rectangle from its first day's midnight to its last day's
// end, a little narrower so that neighbours stay apart: one area series
// whose upper edge steps up and down, over a lower edge on zero.
void TrendChart::addBars() {
  auto* upper = new QLineSeries;
  double highest = 0;
  for (const Bucket& bucket : data_.buckets) {
    const double gap = static_cast<double>(bucket.end - bucket.start) * 0.12;
    const double left = static_cast<double>(bucket.start) + gap;
    const double right = static_cast<double>(bucket.end) - gap;
    const double height = plotted(bucket, data_.how);
    highest = std::max(highest, height);
    upper->append({{left, 0}, {left, height}, {right, height}, {right, 0}});
  }
  auto* lower = new QLineSeries;
  lower->append({{static_cast<double>(data_.from), 0}, {static_cast<double>(data_.to), 0}});
  auto* bars = new QAreaSeries(upper, lower);
  // An area series does not own its edges; as its children they go with it.
  upper->setParent(bars);
  lower->setParent(bars);
  bars->setColor(style::teal());
  bars->setBorderColor(style::teal());
  attach(bars);
  scaleValues(0, highest > 0 ? highest * 1.1 : 1);
}

// Averages at the middle of their buckets, in a band from minimum to maximum.
void TrendChart::addBand() {
  auto* average = new QLineSeries;
  auto* top = new QLineSeries;
  auto* bottom = new QLineSeries;
  double low = 0, high = 1;
  for (std::size_t i = 0; i < data_.buckets.size(); ++i) {
    const Bucket& bucket = data_.buckets[i];
    const double middle = static_cast<double>(bucket.start + bucket.end) / 2;
    average->append(middle, bucket.value);
    top->append(middle, bucket.max);
    bottom->append(middle, bucket.min);
    low = i == 0 ? bucket.min : std::min(low, bucket.min);
    high = i == 0 ? bucket.max : std::max(high, bucket.max);
  }
  auto* band = new QAreaSeries(top, bottom);
  top->setParent(band);
  bottom->setParent(band);
  band->setColor(faded(style::teal(), 60));
  band->setBorderColor(faded(style::teal(), 0));
  attach(band);
  average->setColor(style::teal());
  average->setPen(QPen(style::teal(), 2));
  average->setPointsVisible(data_.buckets.size() < 60);
  attach(average);
  const double margin = std::max((high - low) * 0.08, 1.0);
  scaleValues(low - margin, high + margin);
}

// One line of averages per phone, no band: the spread of several people
// in one band would be nobody's.
void TrendChart::addPhoneLines() {
  double low = 0, high = 1;
  bool first = true;
  for (std::size_t p = 0; p < data_.phones.size(); ++p) {
    auto* average = new QLineSeries;
    // Legend labels are drawn as rich text: the phone's name must not be markup.
    average->setName(phoneName(data_.phones[p].phone).toHtmlEscaped());
    for (const Bucket& bucket : data_.phones[p].buckets) {
      average->append(static_cast<double>(bucket.start + bucket.end) / 2, bucket.value);
      low = first ? bucket.value : std::min(low, bucket.value);
      high = first ? bucket.value : std::max(high, bucket.value);
      first = false;
    }
    average->setPen(QPen(phoneColour(p), 2));
    average->setColor(phoneColour(p));
    average->setPointsVisible(data_.phones[p].buckets.size() < 60);
    attach(average);
  }
  const double margin = std::max((high - low) * 0.08, 1.0);
  scaleValues(low - margin, high + margin);
}

// Each phone's bars side by side within their bucket, never stacked.
void TrendChart::addPhoneBars() {
  const double shares = static_cast<double>(data_.phones.size());
  double highest = 0;
  for (std::size_t p = 0; p < data_.phones.size(); ++p) {
    auto* upper = new QLineSeries;
    for (const Bucket& bucket : data_.phones[p].buckets) {
      const double gap = static_cast<double>(bucket.end - bucket.start) * 0.12;
      const double width = (static_cast<double>(bucket.end - bucket.start) - 2 * gap) / shares;
      const double left = static_cast<double>(bucket.start) + gap + width * static_cast<double>(p);
      const double height = plotted(bucket, data_.how);
      highest = std::max(highest, height);
      upper->append({{left, 0}, {left, height}, {left + width, height}, {left + width, 0}});
    }
    auto* lower = new QLineSeries;
    lower->append({{static_cast<double>(data_.from), 0}, {static_cast<double>(data_.to), 0}});
    auto* bars = new QAreaSeries(upper, lower);
    upper->setParent(bars);
    lower->setParent(bars);
    bars->setName(phoneName(data_.phones[p].phone).toHtmlEscaped());
    bars->setColor(phoneColour(p));
    bars->setBorderColor(phoneColour(p));
    attach(bars);
  }
  scaleValues(0, highest > 0 ? highest * 1.1 : 1);
}

// Qt's own nice numbers keep the tick count, so a narrow range got steps
// of 0.5 under whole-number labels: "65, 65, 64, 64, 63".
void TrendChart::scaleValues(double low, double high) {
  const ValueScale scale = valueScale(low, high);
  values_->setRange(scale.from, scale.to);
  values_->setTickCount(scale.ticks);
  const int places = placesWithRoom(scale, values_->labelsFont());
  values_->setLabelFormat(QStringLiteral("%.") + QString::number(places) + u'f');
}

void TrendChart::attach(QAbstractSeries* series) {
  chart()->addSeries(series);
  series->attachAxis(time_);
  series->attachAxis(values_);
  if (auto* area = qobject_cast<QAreaSeries*>(series)) {
    connect(area, &QAreaSeries::hovered, this, &TrendChart::hover);
  } else if (auto* line = qobject_cast<QXYSeries*>(series)) {
    connect(line, &QXYSeries::hovered, this, &TrendChart::hover);
  }
}

void TrendChart::hover(const QPointF& point, bool inside) {
  const auto at = static_cast<Millis>(point.x());
  if (!data_.phones.empty()) {
    Q_EMIT hovered(inside ? phonesText(data_, at) : QString());
    return;
  }
  const Bucket* bucket = inside ? bucketAt(at) : nullptr;
  Q_EMIT hovered(bucket ? bucketText(*bucket, data_.how, data_.unit, data_.grain, data_.type,
                                     data_.sourcesArePhones)
                        : QString());
}

}  // namespace dovra

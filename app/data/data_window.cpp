#include "app/data/data_window.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>

#include "app/data/chart_span.h"
#include "app/data/deletions_tab.h"
#include "app/data/history_tab.h"
#include "app/data/trends_tab.h"
#include "app/state/main_thread.h"
#include "app/state/model.h"
#include "app/state/texts.h"
#include "app/widgets/style.h"
#include "reading/time_text.h"

namespace dovra {
namespace {

// While another question or an export's step waits, a step of the cache's
// refresh makes way once it has run this long, after the chunk it is on.
// Not after each chunk: each refresh first counts what there is to do, and
// on a first build of a year (1.5 million samples) that count takes as long
// as a chunk. With nothing waiting the refresh runs on to its end, as fast
// as in one piece. A close takes effect after the chunk it comes in.
constexpr auto kStepBudget = std::chrono::milliseconds(500);

// Every phone's chart rolls each phone up on its own: a sum's weeks are the
// phones' weekly sums (each its largest source) added.
ChartData chartOf(DataView& view, const TypeInfo& type, std::pair<Millis, Millis> span,
                  const PhoneChoice& phone) {
  Series series = view.series(type.type, span.first, span.second, phone);
  ChartData data{series.how, series.unit, grainFor(span.first, span.second),
                 span.first, span.second, {},
                 {},         false};
  data.type = type.type;
  if (series.phones.size() < 2) {
    data.buckets = rollUp(std::move(series.buckets), series.how, data.grain);
    return data;
  }
  for (PhoneBuckets& each : series.phones)
    each.buckets = rollUp(std::move(each.buckets), series.how, data.grain);
  if (series.how == Aggregate::sum) {
    data.buckets = addPhones(series.phones);
    data.sourcesArePhones = true;
  } else {
    data.phones = std::move(series.phones);
  }
  return data;
}

}  // namespace

struct DataWindow::Listing {
  std::vector<PhoneSummary> phones;
  std::vector<BatchRow> batches;
  std::int64_t batchCount = 0;
  std::vector<DeletionCount> byType;
  std::vector<Deletion> newest;
  PhoneChoice phone;  // whose they are
};

DataWindow::DataWindow(Executor& reads, Model& model, DataWindowOptions options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)) {
  if (options_.waiting) waiting_ = options_.waiting;
  if (!options_.now) {
    options_.now = [] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
          .count();
    };
  }
  setWindowTitle(QString::fromUtf8(kDataTitle));
  style::styleWindow(*this);
  setMinimumSize(kLeast);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(16, 16, 16, 12);
  picker_ = new QComboBox;
  picker_->setObjectName(QStringLiteral("phonePicker"));
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  picker_->hide();
  connect(picker_, &QComboBox::activated, this, &DataWindow::phoneChosen);
  auto* top = new QHBoxLayout;
  top->addStretch(1);
  top->addWidget(picker_);
  root->addLayout(top);
  auto* tabs = new QTabWidget;
  tabs->setObjectName(QStringLiteral("tabs"));
  trends_ = new TrendsTab;
  history_ = new HistoryTab(options_.historyPage);
  deletions_ = new DeletionsTab;
  tabs->addTab(trends_, QString::fromUtf8(kTrendsTab));
  tabs->addTab(history_, QString::fromUtf8(kHistoryTab));
  tabs->addTab(deletions_, QString::fromUtf8(kDeletionsTab));
  root->addWidget(tabs, 1);

  auto* bottom = new QHBoxLayout;
  problem_ = style::label(QString(), font(), style::secondary(*this));
  problem_->setObjectName(QStringLiteral("problem"));
  problem_->setTextFormat(Qt::PlainText);
  bottom->addWidget(problem_, 1);
  export_ = new ExportPanel(reads, model_.dataFolder(), options_.chooseFolder, options_.chunkDone,
                            waiting_);
  bottom->addWidget(export_);
  root->addLayout(bottom);

  connect(trends_, &TrendsTab::chartWanted, this, &DataWindow::askChart);
  connect(history_, &HistoryTab::moreWanted, this, &DataWindow::askMoreBatches);
  connect(&model_, &Model::diaryChanged, this, [this] { history_->showDiary(model_.diary()); });
  history_->showDiary(model_.diary());
  pending_.setSingleShot(true);
  connect(&pending_, &QTimer::timeout, this, &DataWindow::reload);

  worker_ = std::make_unique<DataWorker>(reads, model_.dataFolder(), options_.cacheFolder, waiting_,
                                         options_.scanRows);
  fitScreen();
}

// kPreferred, or less on a screen that has less room: at 1280 × 720 with a
// panel, a title bar and a frame the window still shows its bottom row.
void DataWindow::fitScreen() {
  QSize room = kPreferred;
  if (const QScreen* shown = screen()) {
    room = room.boundedTo(shown->availableGeometry().size() - kFrame);
  }
  resize(room.expandedTo(minimumSize()));
}

DataWindow::~DataWindow() = default;

void DataWindow::dataChanged() {
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  if (pending_.isActive()) return;
  if (loading_) {
    again_ = true;
    return;
  }
  const auto since = std::chrono::milliseconds(sinceReload_.isValid() ? sinceReload_.elapsed()
                                                                      : options_.coalesce.count());
  pending_.start(std::max(std::chrono::milliseconds(0), options_.coalesce - since));
}

// One reload, step by step on the worker's queue: the listing, then one
// chunk of the cache's refresh per step, then the types.
struct DataWindow::Reload {
  std::function<void(std::function<void()>)> toMain;
  const DataWorker* worker;
  ReadsWaiting waiting;
  PhoneChoice phone;  // the picker's choice when the reload began
  bool listed = false;
  // A first build draws the charts as soon as the cache can answer them,
  // then completes: the charts once shown, the bar is not shown again.
  bool readyAtStart = false, typesShown = false;
  std::int64_t done = 0, total = 0;  // over all steps
  ProgressThrottle throttle{};

  // The window is closed or going.
  bool stop(const std::atomic<bool>& closed) const { return worker->stopping() || closed.load(); }
};

void DataWindow::reload() {
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  stale_ = false;
  loading_ = true;
  sinceReload_.restart();
  // The worker outlives every step it runs.
  runReload(std::make_shared<Reload>(Reload{courier(this), worker_.get(), waiting_, phone_}));
}

void DataWindow::runReload(const std::shared_ptr<Reload>& reload) {
  DataWorker::Step step = [reload, this](DataView& view) { return reloadStep(reload, view); };
  worker_->askInSteps(this, std::move(step), [this](const QString& why) {
    failed(why);
    reloadEnded();
  });
}

// On the worker's queue: reads only what no one changes meanwhile (the
// options) or what is atomic, and reaches the widgets through toMain.
std::optional<DataWorker::Answer> DataWindow::reloadStep(const std::shared_ptr<Reload>& shared,
                                                         DataView& view) {
  Reload& reload = *shared;
  if (reload.stop(closed_)) return [this] { reloadStopped(); };
  if (!reload.listed) {
    // The history and the deletions first: they need no cache, so they
    // show while a first build of it runs. Only the newest page of the
    // history: the rows shown below it stay (HistoryTab::showNewest).
    const PhoneChoice& phone = reload.phone;
    Listing listing{view.phones(),
                    view.batches(std::nullopt, options_.historyPage, phone),
                    0,
                    view.deletionsByType(phone),
                    view.newestDeletions(DeletionsTab::kNewest, phone),
                    phone};
    listing.batchCount = view.batchCount();
    for (const PhoneSummary& each : listing.phones) {
      if (phone && each.device == *phone) listing.batchCount = each.batches;
    }
    reload.toMain(
        [this, listing = std::move(listing)]() mutable { showListing(std::move(listing)); });
    reload.listed = true;
    reload.readyAtStart = view.cacheReady();
    return std::nullopt;
  }
  // The refresh starts afresh each step, counting from naught towards what
  // is left; the bar shows the whole reload.
  const auto began = std::chrono::steady_clock::now();
  const std::int64_t before = reload.done;
  bool sliced = false, charted = false;
  view.refresh([&](std::int64_t done, std::int64_t total) {
    reload.done = before + done;
    if (reload.total == 0) reload.total = total;
    if (!reload.typesShown && reload.throttle.due()) {
      reload.toMain([this, done = reload.done, total = reload.total] {
        trends_->showProgress(std::min(done, total), total);
      });
    }
    if (options_.chunkDone) options_.chunkDone();
    if (reload.stop(closed_)) return false;
    if (!reload.readyAtStart && !reload.typesShown && view.cacheReady()) {
      charted = true;
      return false;
    }
    sliced = *reload.waiting > 0 && std::chrono::steady_clock::now() - began >= kStepBudget;
    return !sliced;
  });
  if (reload.stop(closed_)) return [this] { reloadStopped(); };
  if (charted) {
    // The types and the chart first; the build completes in a reload of
    // its own, asked for after the chart, so that the chart's question
    // runs before the rest of the build.
    reload.typesShown = true;
    auto types = std::make_shared<std::vector<TypeInfo>>(view.types(reload.phone));
    return [this, types, shared] {
      problem_->clear();
      completing_ = true;
      trends_->showTypes(std::move(*types));
      runReload(shared);
    };
  }
  if (sliced) return std::nullopt;
  reload.toMain([this, problem = view.cacheProblem()] { trends_->setCacheProblem(problem); });
  auto types = std::make_shared<std::vector<TypeInfo>>(view.types(reload.phone));
  return [this, types] { showTypes(std::move(*types)); };
}

void DataWindow::showListing(Listing listing) {
  showPhones(listing.phones);
  history_->showNewest(std::move(listing.batches), listing.batchCount, listing.phone);
  deletions_->display(listing.byType, listing.newest);
}

// Every phone, then each phone newest sync first; hidden with one phone.
void DataWindow::showPhones(const std::vector<PhoneSummary>& phones) {
  std::vector<std::string> devices;
  for (const PhoneSummary& each : phones) devices.push_back(each.device);
  export_->setPhones(phones.size() > 1 ? devices : std::vector<std::string>{});
  phones_ = phones;
  picker_->clear();
  picker_->addItem(QString::fromUtf8(kAllPhones));
  for (const PhoneSummary& each : phones) {
    const auto at = timetext::parse(each.lastReceipt);
    const QString when =
        at ? QDateTime::fromMSecsSinceEpoch(*at).toString(QStringLiteral("yyyy/MM/dd HH:mm"))
           : QString::fromUtf8(kNoSync);
    picker_->addItem(phoneChoiceText(each.device, when));
    if (phone_ && each.device == *phone_) picker_->setCurrentIndex(picker_->count() - 1);
  }
  picker_->setVisible(phones.size() > 1);
}

void DataWindow::phoneChosen(int index) {
  const std::size_t at = static_cast<std::size_t>(index);
  PhoneChoice chosen;
  if (index > 0 && at <= phones_.size()) chosen = phones_[at - 1].device;
  if (chosen == phone_) return;
  phone_ = std::move(chosen);
  if (loading_) {
    again_ = true;
  } else {
    reload();
  }
}

void DataWindow::showTypes(std::vector<TypeInfo> types) {
  problem_->clear();
  completing_ = false;
  const bool none = types.empty();
  trends_->showTypes(std::move(types));  // asks for the chart, if there is a type
  if (none) Q_EMIT refreshed();
  reloadEnded();
}

void DataWindow::reloadEnded() {
  loading_ = false;
  completing_ = false;
  if (again_) {
    again_ = false;
    dataChanged();
  }
}

void DataWindow::reloadStopped() {
  if (isVisible()) {
    again_ = true;
  } else {
    stale_ = true;
  }
  reloadEnded();
}

void DataWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  closed_.store(false);
  if (!stale_) return;
  if (loading_) {
    again_ = true;
  } else {
    reload();
  }
}

// A minimised window is still visible: only a closed one stops reading.
void DataWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (!isVisible()) closed_.store(true);
}

void DataWindow::askChart() {
  if (!isVisible()) {
    stale_ = true;
    return;
  }
  const TypeInfo* chosen = trends_->chosen();
  if (!chosen) return;
  const TypeInfo type = *chosen;
  const Millis today = options_.now();
  const std::pair<Millis, Millis> span = chartSpan(trends_->spanDays(), today, type);
  const int asked = ++chartAsked_;
  // A chart drawn while a first build completes is not yet the refresh's
  // end: the types and the chart come again when it is complete.
  const bool partial = completing_;
  worker_->ask<ChartData>(
      this,
      [type, span, phone = phone_](DataView& view) { return chartOf(view, type, span, phone); },
      [this, asked, type, partial](ChartData data) {
        if (asked != chartAsked_) return;
        trends_->showChart(type.type, std::move(data));
        if (!partial) Q_EMIT refreshed();
      },
      [this](const QString& why) { failed(why); });
}

// The page answers the history's own fetchMore; it asks once until this
// answer comes, and drops a page that no longer follows its rows.
void DataWindow::askMoreBatches(const BatchCursor& after) {
  worker_->ask<std::vector<BatchRow>>(
      this,
      [after, page = options_.historyPage, phone = phone_](DataView& view) {
        return view.batches(after, page, phone);
      },
      [this, after, phone = phone_](std::vector<BatchRow> rows) {
        history_->batches().appendBatches(after, phone, std::move(rows));
      },
      [this](const QString& why) {
        history_->batches().pageFailed();
        failed(why);
      });
}

void DataWindow::failed(const QString& why) {
  problem_->setText(readFailedText(why));
  if (!trends_->chosen()) trends_->showEmpty();
  Q_EMIT refreshed();
}

}  // namespace dovra

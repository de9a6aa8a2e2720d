// The data window on a real data folder, offscreen: how long it takes to
// open once the day cache exists (goal: 300 ms), the longest the main
// thread stalls while a frame-sized batch is stored and the window refreshes
// (goal: under 50 ms), and how long the receiver waits while the window
// builds its cache afresh and an export runs (goals: no-ops wait 20 ms at
// most, and a batch is stored within 1.5 times its time alone).
//
//   build/bench/data-window DATA_FOLDER [CACHE_FOLDER]
//   build/bench/data-window --receiver DATA_FOLDER
//   build/bench/data-window --shots OUT_FOLDER DATA_FOLDER [CACHE_FOLDER]
//   build/bench/data-window --types
//
// With --receiver only the receiver's wait is measured.
// The data folder is used as it is, plus the one batch stored for the stall
// measurement. Without a cache folder a temporary one is used, so the first
// open builds the cache (its time is printed too). With --shots it only
// saves a picture of each tab (heart rate over 30 days on the first) into
// OUT_FOLDER, and stores nothing. With --types it only feeds the 趋势 tab
// 100,000 made-up types (no data folder): how long their first listing takes
// (goal: 1 s) and the longest a refresh of them stalls the window (goal:
// under 50 ms).

#include "app/data/data_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/data/trends_tab.h"
#include "app/state/main_thread.h"
#include "app/state/model.h"
#include "app/state/texts.h"
#include "base/executor.h"
#include "base/queue.h"
#include "bench/generated_batch.h"
#include "link/sender.h"
#include "storage/storage.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dovra;
using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Runs the event loop until `done()` or ten minutes pass (a first cache build
// of a year takes a while).
template <class Predicate>
bool loopUntil(Predicate done) {
  const auto limit = Clock::now() + std::chrono::minutes(10);
  while (!done()) {
    if (Clock::now() > limit) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The chart of the first type is drawn (with or without buckets).
bool charted(DataWindow& window) {
  const TypeInfo* chosen = window.trends().chosen();
  return chosen != nullptr && window.trends().chart().data().to > 0;
}

// Opens a window and waits until it shows a chart; milliseconds.
double openOnce(Executor& executor, Model& model, const DataWindowOptions& options) {
  const auto start = Clock::now();
  DataWindow window(executor, model, options);
  window.show();
  if (!loopUntil([&] { return charted(window); }))
    std::fprintf(stderr, "no chart after ten minutes\n");
  return msSince(start);
}

// The longest gap between ticks of a 1 ms timer while a batch is stored
// and the window refreshes after it.
void measureStall(Executor& executor, Model& model, const DataWindowOptions& options) {
  DataWindow window(executor, model, options);
  window.show();
  loopUntil([&] { return charted(window); });
  int refreshes = 0;
  QObject::connect(&window, &DataWindow::refreshed, [&] { ++refreshes; });

  QElapsedTimer sinceTick;
  qint64 longest = 0;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longest = std::max(longest, sinceTick.restart()); });
  sinceTick.start();
  ticker.start(1);

  bool stored = false;
  const auto start = Clock::now();
  std::thread ingest([&] {
    const SyncBatch batch = bench::makeBatch(
        static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    Storage storage(model.dataFolder());
    storage.ingest(encode(batch));
    postToMain([&] {
      stored = true;
      window.dataChanged();
    });
  });
  loopUntil([&] { return stored && refreshes > 0; });
  const double refreshed = msSince(start);
  ingest.join();
  // A little longer, for whatever the refresh left behind.
  const auto tail = Clock::now();
  loopUntil([&] { return msSince(tail) > 500; });
  ticker.stop();
  std::printf("batch stored and window refreshed after %.0f ms\n", refreshed);
  std::printf("longest main-thread stall meanwhile: %lld ms (goal: under 50 ms)\n",
              static_cast<long long>(longest));
}

// Sends a frame-sized batch of its own (a new seed, so that it is really
// stored) to the model's receiver over the link and waits for its
// acknowledgement; milliseconds, or a negative figure when it failed.
double sendBatch(Model& model, std::uint64_t seed) {
  static Executor phone(1);
  const Bytes payload = encode(bench::makeBatch(seed));
  DovraLink::SendOptions to;
  to.port = model.receiver()->port();
  const auto start = Clock::now();
  const bool acknowledged =
      DovraLink::send(phone, "127.0.0.1", model.secret().toStdString(), payload, to).get();
  return acknowledged ? msSince(start) : -1;
}

// No-ops posted every 10 ms to a queue of the receiver's pool, each noting
// how long it waited to start. The queue is its own, so a no-op waits for a
// free thread of the pool, as the receiver's queue does, but never behind
// the receiver's own work.
class Probe {
 public:
  explicit Probe(Executor& pool) : queue_(pool, "probe"), thread_([this] { run(); }) {}
  ~Probe() { stop(); }

  // Stops posting; the figures, in milliseconds, sorted.
  std::vector<double> stop() {
    if (thread_.joinable()) {
      running_ = false;
      thread_.join();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the last no-ops run
    }
    const std::lock_guard lock(mutex_);
    std::sort(waits_.begin(), waits_.end());
    return waits_;
  }

 private:
  void run() {
    while (running_) {
      const auto posted = Clock::now();
      queue_.post([this, posted] {
        const double waited = msSince(posted);
        const std::lock_guard lock(mutex_);
        waits_.push_back(waited);
      });
      std::this_thread::sleep_until(posted + std::chrono::milliseconds(10));
    }
  }

  Queue queue_;
  std::mutex mutex_;
  std::vector<double> waits_;
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// A batch alone (the median of three), then a first cache build and an
// export of everything together, with no-ops and one batch meanwhile.
void measureReceiver(Executor& pool, Executor& reads, Model& model,
                     const std::filesystem::path& scratch) {
  // The model's start ends on a later turn of the main thread.
  loopUntil([&] { return model.receiver() && model.receiver()->port() != 0; });
  std::vector<double> alone;
  for (std::uint64_t seed = 1; seed <= 3; ++seed) {
    alone.push_back(sendBatch(model, Clock::now().time_since_epoch().count() + seed));
  }
  std::sort(alone.begin(), alone.end());

  DataWindowOptions options;
  options.cacheFolder = scratch / "first-build";
  const std::filesystem::path out = scratch / "export";
  std::filesystem::create_directories(out);
  Probe probe(pool);
  const auto start = Clock::now();
  DataWindow window(reads, model, options);
  window.show();
  window.exporter().start(QString::fromStdString(out.string()));
  double during = 0;
  std::atomic<bool> sent{false};
  std::thread phone([&] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    during = sendBatch(model, Clock::now().time_since_epoch().count());
    sent = true;
  });
  loopUntil([&] { return sent && charted(window) && !window.exporter().running(); });
  const double took = msSince(start);
  phone.join();
  const std::vector<double> waits = probe.stop();
  std::filesystem::remove_all(out);
  std::printf("cache build and export took %.1f s; %zu no-ops\n", took / 1000, waits.size());
  std::printf("receiver wait during cache build and export: max %.1f ms, median %.1f ms\n",
              waits.back(), waits[waits.size() / 2]);
  std::printf("batch stored during cache build and export: %.0f ms (alone: %.0f ms)\n", during,
              alone[1]);
}

constexpr int kManyTypes = 100000;

// Types with distinct counts, the most samples first, each with a last
// sample; a few are known types in two spellings.
std::vector<TypeInfo> manyTypes() {
  std::vector<TypeInfo> types(kManyTypes);
  const char* known[] = {"HKQuantityTypeIdentifierHeartRate", "quantity.heart_rate",
                         "HKQuantityTypeIdentifierStepCount", "quantity.step_count"};
  for (int i = 0; i < kManyTypes; ++i) {
    TypeInfo& type = types[static_cast<std::size_t>(i)];
    type.type = i < 4 ? known[i] : "com.example.type." + std::to_string(i);
    type.count = 2 * (kManyTypes - i);
    type.firstStart = 1'700'000'000'000 + i;
    type.lastStart = 1'735'000'000'000 + std::int64_t{60'000} * i;
  }
  return types;
}

// Milliseconds from handing `types` to the tab until the window has drawn them.
double listOnce(TrendsTab& tab, std::vector<TypeInfo> types) {
  const auto start = Clock::now();
  tab.showTypes(std::move(types));
  QCoreApplication::processEvents();
  tab.repaint();
  return msSince(start);
}

// The first listing of 100,000 types, then refreshes: the same figures, a
// few figures changed, one type more, one fewer. The stall is the worst
// refresh.
int measureTypes() {
  TrendsTab tab;
  tab.resize(1120, 720);
  tab.show();
  QCoreApplication::processEvents();
  const std::vector<TypeInfo> types = manyTypes();
  const double first = listOnce(tab, types);
  struct Refresh {
    const char* what;
    std::vector<TypeInfo> types;
  };
  std::vector<Refresh> refreshes = {{"same types", types}, {"figures changed", types}};
  for (int i = 0; i < kManyTypes; i += 1000) {
    refreshes[1].types[static_cast<std::size_t>(i)].lastStart =
        *refreshes[1].types[static_cast<std::size_t>(i)].lastStart + 1000;
  }
  refreshes[1].types[0].count += 5;
  refreshes.push_back({"one type more", types});
  TypeInfo added;
  added.type = "com.example.new";
  added.count = 1;
  refreshes.back().types.push_back(added);
  refreshes.push_back({"one type fewer", types});
  refreshes.back().types.erase(refreshes.back().types.begin() + kManyTypes / 2);
  double worst = 0;
  for (Refresh& refresh : refreshes) {
    double longest = 0;
    for (int run = 0; run < 3; ++run) {
      // Back to the full list between runs, so that each run is a change.
      if (run > 0) listOnce(tab, types);
      longest = std::max(longest, listOnce(tab, refresh.types));
    }
    std::printf("  refresh, %s: %.0f ms\n", refresh.what, longest);
    worst = std::max(worst, longest);
  }
  std::printf("type list of %d types: first listing %.0f ms, refresh stall %.0f ms\n", kManyTypes,
              first, worst);
  return 0;
}

// Pictures of the three tabs as a user sees them.
int takeShots(Executor& executor, Model& model, const DataWindowOptions& options,
              const std::filesystem::path& out) {
  DataWindow window(executor, model, options);
  window.resize(1120, 720);
  window.show();
  loopUntil([&] { return charted(window); });
  auto* types = window.findChild<QTableView*>(QStringLiteral("types"));
  // The first heart rate listed (the list runs from the most samples down);
  // two spellings of it show their own texts after the name.
  const QAbstractItemModel& listed = *types->model();
  for (int row = 0; row < listed.rowCount(); ++row) {
    const QString name = listed.index(row, 0).data().toString();
    if (name == QStringLiteral("心率") || name.startsWith(QStringLiteral("心率（"))) {
      types->setCurrentIndex(listed.index(row, 0));
      break;
    }
  }
  loopUntil([&] {
    return charted(window) && typeName(window.trends().chosen()->type) == QStringLiteral("心率");
  });
  // Let the chart's scene draw its new series before the picture.
  const auto settle = Clock::now();
  loopUntil([&] { return msSince(settle) > 300; });
  auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("tabs"));
  const char* names[] = {"data-trends.png", "data-history.png", "data-deletions.png"};
  for (int tab = 0; tab < tabs->count(); ++tab) {
    tabs->setCurrentIndex(tab);
    QCoreApplication::processEvents();
    const QString file = QString::fromStdString((out / names[tab]).string());
    if (!window.grab().save(file)) {
      std::fprintf(stderr, "could not write %s\n", file.toLocal8Bit().constData());
      return 1;
    }
    std::printf("wrote %s\n", file.toLocal8Bit().constData());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::optional<std::filesystem::path> shots;
  bool receiverOnly = false;
  if (!args.empty() && args[0] == "--receiver") {
    receiverOnly = true;
    args.erase(args.begin());
  }
  const bool typesOnly = args.size() == 1 && args[0] == "--types";
  if (args.size() >= 2 && args[0] == "--shots") {
    shots = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (!typesOnly && (args.empty() || args.size() > 2)) {
    std::fprintf(stderr,
                 "usage: data-window [--receiver | --shots OUT_FOLDER] DATA_FOLDER "
                 "[CACHE_FOLDER]\n       data-window --types\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (typesOnly) return measureTypes();
  test::TempDir scratch;
  Executor executor;
  Executor reads(1);
  ReceiverOptions receiver = Model::receiverDefaults();
  receiver.port = 0;
  Model model(executor, ModelPaths{scratch.path() / "pair.key", args[0]}, receiver);
  DataWindowOptions options;
  options.cacheFolder =
      args.size() == 2 ? std::filesystem::path(args[1]) : scratch.path() / "cache";
  if (shots) return takeShots(reads, model, options, *shots);
  if (receiverOnly) {
    measureReceiver(executor, reads, model, scratch.path());
    return 0;
  }

  std::printf("first open (builds the cache when there is none): %.0f ms\n",
              openOnce(reads, model, options));
  std::vector<double> opens;
  for (int i = 0; i < 5; ++i) opens.push_back(openOnce(reads, model, options));
  std::sort(opens.begin(), opens.end());
  std::printf(
      "open with the cache, 5 runs: best %.0f ms, median %.0f ms, worst %.0f ms (goal: 300 ms)\n",
      opens.front(), opens[2], opens.back());
  measureStall(reads, model, options);
  measureReceiver(executor, reads, model, scratch.path());
  return 0;
}

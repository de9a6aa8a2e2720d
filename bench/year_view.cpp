// What the data window and dovra-data cost on a year of data (a folder that
// build/bench/year-data wrote): the day cache built from nothing beside
// the one-pass GROUP BY it is measured against (bench/day_reference.h),
// the chart series of every type over each span, every page of the batch
// history, dovra-data summary and the longest lock it holds, and a batch
// stored by another thread while the cache build and the summary read.
// Prints figures beside their goals; judges nothing.
//
//   build/bench/year-view FOLDER
//
// The database is read once, untimed, before anything is measured, so that
// every figure finds it in the OS cache. The reference and the build run
// three times each, the build into a fresh empty cache folder each time:
// "first chart after" is from the start of the build until the types and
// the first type's 30-day series could be read (the build stopped as soon
// as the cache is ready, then carried on), "day cache build" until the
// cache is current, of the run with the shortest build; the ratio is that
// build over the shortest reference.
//
// Spans end with the day of the folder's newest sample, as if the window
// were opened then. Each run adds the batches it stores to FOLDER.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/chart_span.h"
#include "bench/day_reference.h"
#include "bench/ingest_aside.h"
#include "bench/year_batches.h"
#include "paths/layout.h"
#include "reading/data_view.h"
#include "reading/reader.h"
#include "reading/time_text.h"
#include "storage/sqlite.h"
#include "tests/support/environment.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dovra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSpanNames[] = {"7 天", "30 天", "90 天", "1 年", "全部"};
constexpr int kRepeats = 3;
constexpr int kPage = 100;           // rows per history page, as the window asks
constexpr int kFirstChartSpan = 30;  // days: "30 天", the span the window opens on

double msSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

double timed(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return msSince(start);
}

struct Spread {
  double max = 0, median = 0;
  std::size_t count = 0;
};

Spread spread(std::vector<double> ms) {
  if (ms.empty()) return {};
  std::sort(ms.begin(), ms.end());
  return {ms.back(), ms[ms.size() / 2], ms.size()};
}

// A minute after the folder's newest heart-rate sample: the batches stored
// meanwhile carry samples of the half hour before, the newest of them where
// that newest was, so the spans still end with the data, run after run.
std::chrono::system_clock::time_point dataEnd(const fs::path& folder) {
  sqlite::Connection db = sqlite::open(layout::database(folder), sqlite::readOnly);
  auto newest = db.prepare("SELECT max(start_at) FROM samples WHERE type = ?1");
  newest.bind(1, bench::kHeartRate.type);
  std::optional<std::int64_t> last;
  if (newest.step()) {
    if (const auto text = newest.optionalText(0)) last = timetext::parse(*text);
  }
  if (!last) return bench::kYearStart + std::chrono::days(bench::kYearDays);
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(*last) + 1min);
}

// Reads every byte of `file` once, so that what follows finds it in memory.
void warm(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> chunk(1 << 20);
  while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
  }
}

// The shortest of kRepeats runs of the reference, in ms; `rows` keeps the last run's.
double bestReference(const fs::path& folder, std::vector<bench::ReferenceRow>& rows) {
  double best = 0;
  std::printf("  one-pass reference runs:");
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    const double ms = timed([&] { rows = bench::referenceDays(layout::database(folder)); });
    std::printf(" %.1f ms", ms);
    best = repeat == 0 ? ms : std::min(best, ms);
  }
  std::printf(" (%zu rows)\n", rows.size());
  return best;
}

// One day cache build from nothing, in a cache folder of its own.
struct Build {
  test::TempDir cache;
  std::unique_ptr<DataView> view;
  double firstChartMs = -1;  // never, when the cache did not get ready
  double currentMs = 0;
  bool current = false;
};

// The types and the first type's series over the span the window opens on.
void firstChart(DataView& view) {
  const std::vector<TypeInfo> types = view.types();
  if (types.empty()) return;
  Millis last = 0;
  for (const TypeInfo& type : types) last = std::max(last, type.lastStart.value_or(0));
  const auto [from, to] = chartSpan(kFirstChartSpan, last, types.front());
  view.series(types.front().type, from, to);
}

// The clock runs from before the view opens (as the window opens one) until
// the cache is current; the first chart is read the moment it is ready.
std::unique_ptr<Build> buildOnce(const fs::path& folder) {
  auto build = std::make_unique<Build>();
  const auto start = std::chrono::steady_clock::now();
  build->view = std::make_unique<DataView>(folder, build->cache.path());
  DataView& view = *build->view;
  build->current = view.refresh([&view](std::int64_t, std::int64_t) { return !view.cacheReady(); });
  if (view.cacheReady()) {
    firstChart(view);
    build->firstChartMs = msSince(start);
  }
  if (!build->current) build->current = view.refresh();
  build->currentMs = msSince(start);
  return build;
}

void printBuild(int repeat, const Build& build) {
  char first[32] = "never";
  if (build.firstChartMs >= 0)
    std::snprintf(first, sizeof first, "%.2f s", build.firstChartMs / 1000);
  std::printf("  build %d from nothing: first chart after %s, current after %.1f s%s\n", repeat + 1,
              first, build.currentMs / 1000, build.current ? "" : " (NOT current)");
}

// The reference, then kRepeats builds: the first checked against the
// reference (nothing is stored between them), a batch stored during the
// last. Gives the last build's view, current, for the figures that follow.
std::unique_ptr<Build> cacheBuild(const fs::path& folder,
                                  std::chrono::system_clock::time_point end) {
  std::vector<bench::ReferenceRow> rows;
  const double reference = bestReference(folder, rows);
  double bestMs = 0, firstChartMs = -1;
  std::unique_ptr<Build> build;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    std::optional<bench::IngestAside> aside;
    if (repeat == kRepeats - 1) aside.emplace(folder, 200ms, end);
    build.reset();  // its cache folder gone before the next is timed
    build = buildOnce(folder);
    if (aside) aside->join();
    printBuild(repeat, *build);
    if (aside) std::printf("  a batch ingested 200 ms into it: %s\n", aside->outcome().c_str());
    if (repeat == 0) bench::checkAgainst(*build->view, rows);
    if (repeat == 0 || build->currentMs < bestMs) {
      bestMs = build->currentMs;
      firstChartMs = build->firstChartMs;
    }
  }
  if (firstChartMs < 0) {
    std::printf("first chart after: never (the cache did not get ready)\n");
  } else {
    std::printf("first chart after: %.2f s\n", firstChartMs / 1000);
  }
  std::printf("day cache build: %.1f s; one-pass reference: %.1f s; ratio %.2f\n", bestMs / 1000,
              reference / 1000, bestMs / reference);
  const double again = timed([&] { build->view->refresh(); });
  std::printf("cache refresh after that batch  %9.1f ms\n", again);
  return build;
}

// The series of every phone (no phone given) or of one.
void chartSeries(DataView& view, const PhoneChoice& phone = {}) {
  const std::vector<TypeInfo> types = view.types(phone);
  Millis last = 0;
  for (const TypeInfo& type : types) last = std::max(last, type.lastStart.value_or(0));
  for (std::size_t s = 0; s < std::size(kSpans); ++s) {
    std::vector<double> ms;
    std::size_t points = 0;
    for (int repeat = 0; repeat < kRepeats; ++repeat) {
      for (const TypeInfo& type : types) {
        // The spans as the window asks for them, "today" being the newest sample.
        const auto [from, to] = chartSpan(kSpans[s], last, type);
        ms.push_back(timed([&] {
          const Series series = view.series(type.type, from, to, phone);
          const Grain grain = grainFor(from, to);
          // Every phone's, as the window draws them: each phone rolled up,
          // sums then added.
          std::vector<PhoneBuckets> phones = series.phones;
          for (PhoneBuckets& each : phones) each.buckets = rollUp(each.buckets, series.how, grain);
          const auto buckets = phones.size() > 1 && series.how == Aggregate::sum
                                   ? addPhones(phones)
                                   : rollUp(series.buckets, series.how, grain);
          points = std::max(points, buckets.size());
        }));
      }
    }
    const Spread figures = spread(ms);
    std::printf(
        "series %-8s max %7.2f ms  median %7.2f ms  (%zu types x %d; <= %zu points; "
        "goal 200 ms)\n",
        kSpanNames[s], figures.max, figures.median, types.size(), kRepeats, points);
  }
}

void history(DataView& view, const PhoneChoice& phone = {}) {
  std::vector<BatchRow> page;
  const double first = timed([&] { page = view.batches(std::nullopt, kPage, phone); });
  std::vector<double> further;
  std::size_t rows = page.size();
  while (page.size() == static_cast<std::size_t>(kPage)) {
    const BatchCursor after{page.back().receivedAt, page.back().batchId};
    further.push_back(timed([&] { page = view.batches(after, kPage, phone); }));
    rows += page.size();
  }
  const Spread figures = spread(further);
  std::printf("history first page              %9.2f ms  (goal 50 ms)\n", first);
  std::printf(
      "history further pages       max %9.2f ms  median %.2f ms  (%zu pages, %zu batches; "
      "goal 50 ms)\n",
      figures.max, figures.median, figures.count, rows);
}

// dovra-data summary, run by the command line `before` when given.
double runSummary(const fs::path& folder, std::vector<std::string> before = {}) {
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::string> arguments = std::move(before);
  arguments.insert(arguments.end(), {DOVRA_DATA, "--data", folder.string(), "summary"});
  const int status = test::runProgram({.arguments = std::move(arguments),
                                       .environment = test::environmentWith({}),
                                       .out = "/dev/null"});
  const double ms = msSince(start);
  if (status != 0) std::printf("  dovra-data summary FAILED\n");
  return ms;
}

// The longest time dovra-data summary holds SQLite's shared lock, the lock a
// commit waits for: from each fcntl that takes the shared bytes (just past
// the pending byte at 1 GiB) to the next one that lets go of every lock, as
// strace logs them. Nothing when strace (Debian package strace) is missing.
std::optional<double> longestReadLock(const fs::path& folder, const fs::path& log) {
  constexpr const char* kStrace = "/usr/bin/strace";
  if (!fs::exists(kStrace)) return std::nullopt;
  runSummary(folder,
             {kStrace, "-f", "--seccomp-bpf", "-ttt", "-e", "trace=fcntl", "-o", log.string()});
  std::ifstream in(log);
  double held = -1;  // when the lock was taken; -1 while none is held
  std::optional<double> longest;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(' ');
    if (at == std::string::npos || line.find("fcntl(") == std::string::npos) continue;
    const double second = std::stod(line.substr(at + 1));
    if (line.find("F_RDLCK") != std::string::npos &&
        line.find("l_start=1073741826") != std::string::npos) {
      held = second;
    } else if (held >= 0 && line.find("F_UNLCK") != std::string::npos &&
               line.find("l_start=0, l_len=0") != std::string::npos) {
      longest = std::max(longest.value_or(0), 1000 * (second - held));
      held = -1;
    }
  }
  return longest;
}

void summary(const fs::path& folder, const fs::path& scratch,
             std::chrono::system_clock::time_point end) {
  std::printf("dovra-data summary              %9.1f ms\n", runSummary(folder));
  Reader reader(folder);
  std::vector<double> ms;
  for (int repeat = 0; repeat < kRepeats; ++repeat) ms.push_back(timed([&] { reader.summary(); }));
  std::printf("  Reader::summary         max %9.1f ms  (%d runs)\n", spread(ms).max, kRepeats);
  if (const auto lock = longestReadLock(folder, scratch / "summary.strace")) {
    std::printf("  its longest shared lock         %9.1f ms  (under strace)\n", *lock);
  } else {
    std::printf("  its longest shared lock: not measured (no /usr/bin/strace)\n");
  }
  for (const auto delay : {50ms, 300ms}) {
    std::optional<bench::IngestAside> aside;
    const double took = timed([&] {
      aside.emplace(folder, delay, end);
      runSummary(folder);
    });
    aside->join();
    std::printf("  a batch ingested %3lld ms into a summary (%.1f ms): %s\n",
                static_cast<long long>(delay.count()), took, aside->outcome().c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: year-view FOLDER  (a folder written by year-data)\n");
    return 2;
  }
  const fs::path folder = argv[1];
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as soon as it is known
  try {
    const auto end = dataEnd(folder);
    warm(layout::database(folder));
    const std::unique_ptr<Build> build = cacheBuild(folder, end);
    DataView& view = *build->view;
    chartSeries(view);
    history(view);
    std::vector<PhoneSummary> phones;
    const double listed = timed([&] { phones = view.phones(); });
    std::printf("phones listed                   %9.2f ms  (%zu phones)\n", listed, phones.size());
    for (const PhoneSummary& phone : phones) {
      if (phones.size() < 2) break;
      std::printf("phone \"%s\" (%lld batches):\n", phone.device.c_str(),
                  static_cast<long long>(phone.batches));
      chartSeries(view, phone.device);
      history(view, phone.device);
    }
    summary(folder, build->cache.path(), end);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "year-view: %s\n", error.what());
    return 1;
  }
  return 0;
}

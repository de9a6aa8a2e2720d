// What the data window and dovra-data cost on a year of data (a folder that
// build/bench/year-data wrote): the day cache built from nothing, the chart
// series of every type over each span, every page of the batch history,
// dovra-data summary and the longest lock it holds, and a batch stored by
// another thread while the cache build and the summary read. Prints figures
// beside their goals; judges nothing.
//
//   build/bench/year-view FOLDER
//
// Spans end with the day of the folder's newest sample, as if the window
// were opened then. Each run adds the batches it stores to FOLDER.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/data/chart_span.h"
#include "bench/ingest_aside.h"
#include "bench/year_batches.h"
#include "reading/data_view.h"
#include "reading/reader.h"
#include "reading/time_text.h"
#include "tests/support/environment.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dovra;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kSpanNames[] = {"7 天", "30 天", "90 天", "1 年", "全部"};
constexpr int kRepeats = 3;
constexpr int kPage = 100;  // rows per history page, as the window asks
// The batches stored meanwhile carry samples of the year's last half hour,
// so the spans still end with the year.
constexpr auto kYearEnd = bench::kYearStart + std::chrono::days(bench::kYearDays);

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

// `view` has not been refreshed yet and its cache folder is empty.
void cacheBuild(DataView& view, const fs::path& folder) {
  bench::IngestAside aside(folder, 200ms, kYearEnd);
  bool current = false;
  const double ms = timed([&] { current = view.refresh(); });
  aside.join();
  std::printf("cache build from nothing        %9.1f ms  (%s)\n", ms,
              current ? "current" : "NOT current");
  std::printf("  a batch ingested 200 ms into it: %s\n", aside.outcome().c_str());
  const double again = timed([&] { view.refresh(); });
  std::printf("cache refresh after that batch  %9.1f ms\n", again);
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

void summary(const fs::path& folder, const fs::path& scratch) {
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
      aside.emplace(folder, delay, kYearEnd);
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
    test::TempDir cache;
    DataView view(folder, cache.path());
    cacheBuild(view, folder);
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
    summary(folder, cache.path());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "year-view: %s\n", error.what());
    return 1;
  }
  return 0;
}

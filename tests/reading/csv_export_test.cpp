/*
 * Exports stored samples to CSV files, one per type, and checks which files and rows result. A
 * CsvExport is built from the data folder and its options and knows its types and total before it
 * writes. write() then does the whole job, with progress reports and a stop token, while begin(),
 * step() and result() do it a chunk at a time. The tests fill a temporary data folder through
 * Storage first and let it go out of scope before exporting.
 */
#include "reading/csv_export.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <set>
#include <stop_token>

#include "reading/reader.h"
#include "reading/time_text.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/batches.h"
#include "tests/support/files.h"

namespace dovra {
namespace {

using testing_support::kBatchA;
using testing_support::kBatchB;

constexpr std::uint64_t kLong = 2 * Reader::kChunkRows + 1;  // three chunks

// Gives each sample of the batch the same type, so that one batch ends up in one file.
SyncBatch ofType(const std::string& id, std::size_t samples, const std::string& type) {
  SyncBatch value = test::batch(id, {.samples = samples, .deletions = 0});
  for (SyncSample& sample : value.samples) sample.type = type;
  return value;
}

// A short type that fits one chunk, then a long one that takes three.
class CsvExportTest : public testing::Test {
 protected:
  void SetUp() override {
    Storage storage(data.path());
    storage.ingest(encode(ofType(kBatchA, 3, "a.short")));
    storage.ingest(encode(ofType(kBatchB, kLong, "b.long")));
  }

  std::vector<std::string> written() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(out.path()))
      names.push_back(entry.path().filename());
    // A directory is listed in no particular order, so the names are sorted for the comparison.
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempDir data, out;
};

TEST_F(CsvExportTest, AStopLeavesOnlyFinishedFiles) {
  struct Case {
    int stopAtReport;  // 0: before writing starts; -1: never
    std::vector<CsvFileWritten> files;
    bool stopped;
  };
  const Case cases[] = {
      {0, {}, true},
      {1, {{"a.short.csv", 3}}, true},  // between the files
      {2, {{"a.short.csv", 3}}, true},  // inside the long file
      {3, {{"a.short.csv", 3}}, true},
      {-1, {{"a.short.csv", 3}, {"b.long.csv", kLong}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stopAtReport);
    // Starts each case with an empty folder, so that files from the case before are not counted.
    std::filesystem::remove_all(out.path());
    std::filesystem::create_directory(out.path());
    CsvExport exporter(data.path(), {});
    ASSERT_EQ(exporter.total(), kLong + 3);
    std::stop_source stop;
    // Stopped before the first chunk, so not even the short file may appear.
    if (c.stopAtReport == 0) stop.request_stop();
    std::vector<std::uint64_t> reports;
    const CsvExportResult result = exporter.write(
        out.path(),
        [&](std::uint64_t done, std::uint64_t total) {
          EXPECT_EQ(total, kLong + 3);
          reports.push_back(done);
          // Report 1 follows the short file, and reports 2 and 3 follow the first two chunks of
          // the long one. A stop at report 3 leaves a single row unwritten, and the long file
          // still must not appear. The cast lets -1 be compared as a number that no count reaches.
          if (static_cast<int>(reports.size()) == c.stopAtReport) stop.request_stop();
        },
        stop.get_token());
    EXPECT_EQ(result.files, c.files);
    EXPECT_EQ(result.stopped, c.stopped);
    std::vector<std::string> names;
    std::uint64_t samples = 0;
    for (const CsvFileWritten& file : c.files) {
      names.push_back(file.name);
      samples += file.samples;
    }
    EXPECT_EQ(result.samples, samples);
    // No temporary file stays behind, and no file of the stopped type.
    EXPECT_EQ(written(), names);
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    if (!c.stopped) {
      // These totals mean chunks of 5000 rows, so kLong is 10001: 3, then 3 + 5000, then 10003,
      // and the last single row makes 10004.
      EXPECT_EQ(reports, (std::vector<std::uint64_t>{3, 5003, 10003, kLong + 3}));
    }
  }
}

TEST_F(CsvExportTest, TheTypeOptionNamesOneTypeOrNone) {
  struct Case {
    const char* type;
    std::vector<std::string> types;
    std::uint64_t total;
  };
  const Case cases[] = {
      {"a.short", {"a.short"}, 3},
      {"b.long", {"b.long"}, kLong},
      {"a.shor", {}, 0},
      {"A.SHORT", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    CsvExportOptions options;
    // The name has to match exactly: a prefix or another letter case selects nothing. That is no
    // error, just an export without types and a total of 0.
    options.type = c.type;
    CsvExport exporter(data.path(), options);
    EXPECT_EQ(exporter.types(), c.types);
    EXPECT_EQ(exporter.total(), c.total);
  }
}

// Every sample of test::batch starts at 2025-01-31T23:00:00.000Z.
TEST_F(CsvExportTest, TimeBoundsAtAnyDistance) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t start = timetext::parse("2025-01-31T23:00:00.000Z").value();
  struct Case {
    std::optional<std::int64_t> since, until;
    std::uint64_t samples;
  };
  // since is inclusive and until exclusive: [start, start + 1) finds the samples and [start - 1,
  // start) does not. The extreme values check that a bound at the end of the 64-bit range neither
  // overflows nor wraps to the other side.
  const Case cases[] = {
      {kMin, std::nullopt, 3}, {std::nullopt, kMax, 3}, {kMin, kMax, 3},
      {kMax, std::nullopt, 0}, {std::nullopt, kMin, 0}, {start, start + 1, 3},
      {start + 1, kMax, 0},    {kMin, start, 0},        {start - 1, start, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.since) + " " + testing::PrintToString(c.until));
    std::filesystem::remove_all(out.path());
    std::filesystem::create_directory(out.path());
    CsvExport exporter(data.path(), {"a.short", c.since, c.until, {}});
    const CsvExportResult result = exporter.write(out.path());
    EXPECT_EQ(result.samples, c.samples);
    // A type without samples in the range still gets its file, listed with a count of 0.
    EXPECT_EQ(result.files, (std::vector<CsvFileWritten>{{"a.short.csv", c.samples}}));
  }
}

// In steps, each step goes on after the last row written, also when the
// rows around a chunk's end share one start time: every row once.
TEST(CsvExportSteps, EachRowIsWrittenOnceWhereverAStepEnds) {
  for (const bool oneStart : {false, true}) {
    SCOPED_TRACE(oneStart ? "one start time" : "start times of their own");
    const test::TempDir data, out;
    SyncBatch batch = ofType(kBatchA, kLong, "c.steps");  // all at one start time
    if (!oneStart) {
      for (std::size_t k = 0; k < batch.samples.size(); ++k) {
        // One minute per sample. The last, number 10000, falls on 1 + 10000 / 1440 = day 7 at
        // 22:40, so the day stays within January.
        const int minute = static_cast<int>(k);
        char at[48];
        std::snprintf(at, sizeof at, "2025-01-%02dT%02d:%02d:00Z", 1 + minute / 1440,
                      minute / 60 % 24, minute % 60);
        batch.samples[k].startAt = at;
      }
    }
    Storage(data.path()).ingest(encode(batch));
    CsvExport job(data.path(), {});
    job.begin(out.path());
    // Starts at 1 because the call to step() that returns false has written the last chunk too.
    // Two calls return true, which makes three steps.
    int steps = 1;
    while (job.step()) ++steps;
    EXPECT_EQ(steps, 3) << "a chunk per step, the last one shorter";
    ASSERT_EQ(job.result().files.size(), 1u);
    EXPECT_EQ(job.result().samples, kLong);
    std::ifstream file(out.path() / job.result().files[0].name);
    std::set<std::string> rows;
    std::size_t lines = 0;
    // The set drops repeated lines while the counter does not. Rows that share a start time must
    // therefore still differ in some other column.
    for (std::string line; std::getline(file, line); ++lines) rows.insert(line);
    // One line more than the samples, for the header.
    EXPECT_EQ(lines, kLong + 1);
    EXPECT_EQ(rows.size(), kLong + 1) << "a row written twice";
  }
}

}  // namespace
}  // namespace dovra

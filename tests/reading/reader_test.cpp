/*
 * Builds databases through `Storage` and the ingest fixture, then reads them back with `Reader`
 * and compares counts, rows and errors with values written out by hand. The filled fixture stores
 * two batches, and its tests share that data: three "heart" samples remain, while the one "steps"
 * sample is deleted by the second batch. `Inspector` is a second way into the same file, used to
 * check column names and to hold a lock. The failure tests also make sure that reading neither
 * creates nor changes a file, and that a reader still works after a failed read.
 */
#include "reading/reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/storage/storage_helpers.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"

namespace dovra {
namespace {

using test::Inspector;
using testing_support::batchJson;
using testing_support::expectFailure;
using testing_support::kBatchA;
using testing_support::kBatchB;
using Rows = std::vector<Inspector::Row>;

// Gives the sample the same start and end. `value` is a whole JSON member such as `"value":61.5`,
// not a bare number, so a caller can also pass `"value":null`. Nothing is escaped, so the
// arguments must already be valid inside JSON strings.
std::string sampleAt(const std::string& uuid, const std::string& type, const std::string& start,
                     const std::string& value) {
  return R"({"uuid":")" + uuid + R"(","type":")" + type + R"(","start_at":")" + start +
         R"(","end_at":")" + start + R"(",)" + value + R"(,"metadata":{}})";
}

// Every cell as the reader typed it: "<kind>:<text>", text for all kinds.
std::vector<std::string> cells(const SampleRow& row) {
  // Indexed by the number of `SampleRow::Kind`, so the order here must match that enum. Null and
  // integer cells end up as the bare kind name; only real and text cells get their value appended.
  const char* const kinds[] = {"null", "integer", "real", "text"};
  std::vector<std::string> all;
  for (int i = 0; i < row.columns(); ++i) {
    const SampleRow::Kind kind = row.kind(i);
    std::string cell = kinds[static_cast<int>(kind)];
    if (kind == SampleRow::Kind::real) cell.append(":").append(std::to_string(row.real(i)));
    if (kind == SampleRow::Kind::text) cell.append(":").append(row.text(i));
    all.push_back(std::move(cell));
  }
  return all;
}

TEST(ReaderEmpty, ANewDatabaseHasNothingToShow) {
  // The `Storage` lives in its own scope, so it has created the database and is gone before the
  // reader opens it.
  test::TempDir temp;
  { Storage created(temp.path()); }
  Reader reader(temp.path());
  EXPECT_EQ(reader.file(), layout::database(temp.path()));
  EXPECT_EQ(reader.summary(), DataSummary{});
  EXPECT_EQ(reader.batches(), std::vector<StoredBatch>{});
  EXPECT_EQ(reader.sampleTypes(), std::vector<std::string>{});
  EXPECT_EQ(reader.sampleCount(std::nullopt, {}), 0u);
  // The return value and the number of callbacks are checked apart: a type that does not exist
  // gives zero for both and is no error.
  int rows = 0;
  EXPECT_EQ(reader.forEachSample("any", {}, [&](const SampleRow&) { ++rows; }), 0u);
  EXPECT_EQ(rows, 0);

  // The expected names come from the table itself, so a new column needs no change here, but
  // `sampleColumns()` must keep the table's order.
  std::vector<std::string> columns;
  for (const auto& row :
       Inspector(reader.file()).rows("SELECT name FROM pragma_table_info('samples')")) {
    columns.push_back(*row[0]);
  }
  EXPECT_EQ(reader.sampleColumns(), columns);
}

// Two batches, two months apart, over two types; one sample deleted.
class ReaderFilled : public testing_support::IngestTest {
 protected:
  void SetUp() override {
    // H-2 comes before H-1 with the same start, so the later tests can tell whether ties are
    // ordered by uuid rather than by arrival.
    ingest(
        batchJson(kBatchA, {sampleAt("H-2", "heart", "2024-05-01T09:00:00Z", R"("value":61.5)"),
                            sampleAt("H-1", "heart", "2024-05-01T09:00:00Z", R"("value":null)"),
                            sampleAt("S-1", "steps", "2024-04-30T10:00:00Z", R"("value":1200)")}));
    // Sixty days after 5 May is 4 July, which puts the second receipt in another month.
    now += std::chrono::hours(24 * 60);
    ingest(batchJson(kBatchB, {sampleAt("H-3", "heart", "2024-06-01T00:00:00Z", R"("value":70)")},
                     {testing_support::deletionJson("S-1")}));
  }
};

TEST_F(ReaderFilled, BatchesSayWhereAndWhenEachWasStored) {
  using namespace std::chrono_literals;
  Reader reader(temp.path());
  // The raw file's month follows the receipt, not the samples: batch B holds a sample of June but
  // lies under July.
  const std::vector<StoredBatch> expected = {
      {kBatchA, "2024-05-05T14:03:07.250Z", rawFile(2024y / 5, kBatchA).string()},
      {kBatchB, "2024-07-04T14:03:07.250Z", rawFile(2024y / 7, kBatchB).string()},
  };
  EXPECT_EQ(reader.batches(), expected);
}

TEST_F(ReaderFilled, SummaryCountsEveryTable) {
  Reader reader(temp.path());
  // Four samples came in and S-1 was deleted, which leaves three samples and one tombstone.
  // "steps" has no samples left, so it drops out of `types` and `sampleTypes()` altogether.
  const DataSummary expected{
      .batches = 2,
      .lastReceipt = "2024-07-04T14:03:07.250Z",
      .tombstones = 1,
      .samples = 3,
      .types = {{"heart", 3, "2024-05-01T09:00:00Z", "2024-06-01T00:00:00Z"}},
      .phones = {{"iPhone von Anna", 2, "2024-07-04T14:03:07.250Z", 3}},
  };
  EXPECT_EQ(reader.summary(), expected);
  EXPECT_EQ(reader.sampleTypes(), std::vector<std::string>{"heart"});
}

// Counting walks the index in chunks: ties of start_at across a chunk's end
// and types of every size must come out whole.
class ReaderChunks : public testing_support::IngestTest {};

TEST_F(ReaderChunks, SummaryCountsAsInOneGo) {
  std::vector<std::string> samples;
  for (int i = 0; i < 7; ++i)
    samples.push_back(
        sampleAt("A-" + std::to_string(i), "a", "2024-05-01T09:00:00Z", R"("value":1)"));
  // `i % 2` gives three samples on 1 May and two on 2 May, so "b" has ties and also a change of
  // start within one type.
  for (int i = 0; i < 5; ++i)
    samples.push_back(sampleAt("B-" + std::to_string(i), "b",
                               "2024-05-0" + std::to_string(1 + i % 2) + "T09:00:00Z",
                               R"("value":2)"));
  samples.push_back(sampleAt("C-0", "c", "2024-05-03T09:00:00Z", R"("value":3)"));
  ingest(batchJson(kBatchA, samples));
  const DataSummary expected{
      .batches = 1,
      .lastReceipt = "2024-05-05T14:03:07.250Z",
      .tombstones = 0,
      .samples = 13,
      .types = {{"a", 7, "2024-05-01T09:00:00Z", "2024-05-01T09:00:00Z"},
                {"b", 5, "2024-05-01T09:00:00Z", "2024-05-02T09:00:00Z"},
                {"c", 1, "2024-05-03T09:00:00Z", "2024-05-03T09:00:00Z"}},
      .phones = {{"iPhone von Anna", 1, "2024-05-05T14:03:07.250Z", 13}},
  };
  // The sizes lie below, at and above the 5 rows of "b" and the 7 of "a". With 3, a chunk ends
  // amid the equal starts of "a"; with 7, its rows fill one chunk exactly; with 1, every row is a
  // chunk of its own.
  for (const int chunk : {1, 2, 3, 5, 6, 7, 8, Reader::kCountChunk}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Reader(temp.path(), chunk).summary(), expected);
  }
}

TEST_F(ReaderFilled, CountsAndRowsFollowTypeAndStartRange) {
  // `count` follows the case's own type, but the rows are read for "heart" every time; that is why
  // "steps" expects a count of 0 and still three uuids. Bounds compare as text: "2024-06" sorts
  // before "2024-06-01T00:00:00Z", so as `since` it lets H-3 in. A `since` after `until` yields
  // nothing rather than an error.
  const struct {
    const char* name;
    std::optional<std::string> type;
    StartRange range;
    std::vector<std::string> uuids;  // of "heart", in order
    std::uint64_t count;             // of `type`, or of all
  } cases[] = {
      {"everything", std::nullopt, {}, {"H-1", "H-2", "H-3"}, 3},
      {"one type", "heart", {}, {"H-1", "H-2", "H-3"}, 3},
      {"a type with nothing left", "steps", {}, {"H-1", "H-2", "H-3"}, 0},
      {"since is inclusive", "heart", {"2024-05-01T09:00:00Z", {}}, {"H-1", "H-2", "H-3"}, 3},
      {"until is exclusive", "heart", {{}, "2024-06-01T00:00:00Z"}, {"H-1", "H-2"}, 2},
      {"a month as text", std::nullopt, {"2024-06", {}}, {"H-3"}, 1},
      {"an empty range", "heart", {"2024-06", "2024-05"}, {}, 0},
  };
  Reader reader(temp.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(reader.sampleCount(c.type, c.range), c.count);
    std::vector<std::string> uuids;
    const auto rows = reader.forEachSample(
        "heart", c.range, [&](const SampleRow& row) { uuids.emplace_back(row.text(0)); });
    EXPECT_EQ(uuids, c.uuids);
    EXPECT_EQ(rows, c.uuids.size());
  }
}

TEST_F(ReaderFilled, RowsKeepTheirStorageTypes) {
  Reader reader(temp.path());
  std::vector<std::vector<std::string>> rows;
  // As `until`, "2024-06" sorts before H-3's start and keeps it out, leaving the two samples of
  // batch A, which share one receipt time.
  reader.forEachSample("heart", {"2024-05", "2024-06"},
                       [&](const SampleRow& row) { rows.push_back(cells(row)); });
  const std::string time = "text:2024-05-05T14:03:07.250Z";
  // value_text, unit, source_name, source_bundle and device_name are NULL.
  const auto row = [&](const char* uuid, const std::string& value) {
    // Thirteen cells in column order: four texts, the value, five NULLs, then metadata, batch id
    // and receipt time. 61.5 reads "real:61.500000" because `std::to_string` writes six decimals.
    std::vector<std::string> all{std::string("text:") + uuid, "text:heart",
                                 "text:2024-05-01T09:00:00Z", "text:2024-05-01T09:00:00Z", value};
    all.insert(all.end(), 5, "null");
    all.insert(all.end(), {"text:{}", std::string("text:") + kBatchA, time});
    return all;
  };
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{row("H-1", "null"),
                                                         row("H-2", "real:61.500000")}));
}

TEST(ReaderFailures, SayWhyAndCreateNothing) {
  using enum DovraError::Reason;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    DovraError::Reason reason;
  };
  const Case cases[] = {
      {"no database file", [](const auto&) {}, otherDatabase},
      {"a file that is no database",
       [](const auto& dir) {
         std::filesystem::create_directories(layout::databaseFolder(dir));
         test::writeFile(layout::database(dir), std::string(8192, 'x'));
       },
       damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    c.prepare(temp.path());
    // Comparing the tree before and after catches a database file, or a side file, that opening or
    // reading might leave behind.
    const auto before = test::tree(temp.path());
    // Opening and reading are both inside the lambda, so the error may come from either step.
    expectFailure([&] { Reader(temp.path()).summary(); }, DovraError::database, c.reason);
    EXPECT_EQ(test::tree(temp.path()), before);
  }
}

TEST(ReaderFailures, ALockHeldPastTheBusyTimeoutIsLocked) {
  test::TempDir temp;
  { Storage created(temp.path()); }
  Inspector writer(layout::database(temp.path()));
  writer.exec("BEGIN EXCLUSIVE");
  // Made outside `expectFailure` while the lock is held: opening has to succeed, and only the read
  // may fail.
  Reader reader(temp.path());
  expectFailure([&] { reader.summary(); }, DovraError::database, DovraError::Reason::locked);
  writer.exec("ROLLBACK");
  // The failed read left no transaction behind: the next one works.
  EXPECT_EQ(reader.summary(), DataSummary{});
}

}  // namespace
}  // namespace dovra

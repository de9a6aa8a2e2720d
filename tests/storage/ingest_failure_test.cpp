/*
 * Drives ingestion into failure through bad input, blocked folders, foreign tables and a held
 * lock, and checks the reported reason along with what is left behind. Database dumps and folder
 * listings taken just before the failing call are compared with the state after it. Together the
 * cases pin an order: refused text touches nothing, a lock held elsewhere stops the work before
 * the raw archive exists, and the raw file is written before the rows, so a failed insert leaves
 * it in place.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "storage/sqlite.h"
#include "storage/storage.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"
#include "tests/support/instant.h"
#include "tests/support/read_only.h"

namespace dovra {
namespace {

using test::Inspector;
using test::readFile;
using test::tree;
using test::writeFile;
using testing_support::batchJson;
using testing_support::deletionJson;
using testing_support::expectFailure;
using testing_support::IngestTest;
using testing_support::kBatchA;
using testing_support::kBatchB;
using testing_support::sampleJson;
using namespace std::chrono_literals;

TEST_F(IngestTest, RefusedInputsSayWhyAndLeaveNoTrace) {
  using enum DovraError::Reason;
  const std::string id = kBatchA;
  // Some rows pin the order and depth of the checks. The id "123" gives wrongSchema when the
  // schema is wrong too, and badBatchId only when the schema is right. The misplaced hyphen, the
  // letter g and the leading slash all keep the id at 36 characters, so a length check alone would
  // let them through.
  const struct {
    const char* name;
    std::string text;
    DovraError::Reason reason;
  } cases[] = {
      {"not JSON", "not json at all", notJson},
      {"a JSON array", "[]", notJson},
      {"nothing at all", "", notJson},
      {"missing deleted list",
       R"({"schema":"health-sync/v1","batch_id":")" + id +
           R"(","device":"d","sent_at":"s","samples":[]})",
       notJson},
      {"schema of another version", batchJson(id, {}, {}, "health-sync/v2"), wrongSchema},
      {"schema in other letter case", batchJson(id, {}, {}, "HEALTH-SYNC/V1"), wrongSchema},
      {"another schema and a bad id", batchJson("123", {}, {}, "health-sync/v2"), wrongSchema},
      {"a plain number as id", batchJson("123"), badBatchId},
      {"a relative path as id", batchJson("../x"), badBatchId},
      {"a UUID without hyphens", batchJson("0f8fad5bd9cb469fa16570867728950e"), badBatchId},
      {"35 characters", batchJson(id.substr(0, 35)), badBatchId},
      {"37 characters", batchJson(id + "0"), badBatchId},
      {"a hyphen out of place", batchJson("0f8fad5-bd9cb-469f-a165-70867728950e"), badBatchId},
      {"a letter that is not hex", batchJson("0f8fad5b-d9cb-469f-a165-70867728950g"), badBatchId},
      {"a UUID inside a path", batchJson("/" + id.substr(1)), badBatchId},
  };
  // Taken once for all cases: no refused input may change the database, so the same dump has to
  // hold to the end of the loop.
  const std::string before = db.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure([&] { ingest(c.text); }, DovraError::invalid, c.reason);
    EXPECT_EQ(db.dump(), before);
    // Just the database folder and its file are listed, so a refused input hasn't even created the
    // raw archive.
    EXPECT_EQ(tree(temp.path()), (std::vector<std::string>{std::string(layout::kDatabaseFolder),
                                                           layout::database("").string()}));
  }
}

TEST_F(IngestTest, RawFileFailureSaysWhyAndLeavesTheDatabase) {
  const std::filesystem::path month = layout::rawMonth(temp.path(), 2025y / 1);
  const std::filesystem::path raw = layout::rawFile(temp.path(), 2025y / 1, kBatchA);
  struct Case {
    const char* name;
    std::function<void()> prepare;
    // Empty where the obstacle is an entry of the wrong kind and not a permission.
    std::optional<std::filesystem::path> readOnly;  // made read-only after prepare
    DovraError::Reason reason;
  };
  const Case cases[] = {
      {"a file where the year folder goes",
       [&] {
         // Two levels above the month is the archive folder, which must exist before a plain file
         // can take the place of the year folder.
         std::filesystem::create_directories(month.parent_path().parent_path());
         writeFile(month.parent_path(), "x");
       },
       std::nullopt, DovraError::Reason::otherFiles},
      {"a folder where the raw file goes",
       [&] { std::filesystem::create_directories(raw / "inside"); }, std::nullopt,
       DovraError::Reason::otherFiles},
      {"a read-only month folder with an earlier raw file",
       [&] {
         std::filesystem::create_directories(month);
         writeFile(raw, "earlier");
       },
       month, DovraError::Reason::notWritable},
      {"a read-only year folder, the month folder still to make",
       [&] { std::filesystem::create_directories(month.parent_path()); }, month.parent_path(),
       DovraError::Reason::notWritable},
  };
  // The raw file's month comes from this clock, so it has to fall in January 2025, where the cases
  // set up their obstacles.
  now = test::instant(2025, 1, 31, 23, 30, 5, 123);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data folder, so the obstacle of the previous case is cleared before the
    // next is built.
    std::filesystem::remove_all(layout::rawArchive(temp.path()));
    c.prepare();
    std::optional<test::ReadOnlyFolder> readOnly;
    if (c.readOnly) readOnly.emplace(*c.readOnly);
    if (readOnly && !readOnly->active()) {
      std::cout << "skipped \"" << c.name << "\": cannot make a folder read-only here\n";
      continue;
    }
    const std::string before = db.dump();
    const auto files = tree(temp.path());
    const std::string earlier = std::filesystem::is_regular_file(raw) ? readFile(raw) : "";

    // All cases reuse one batch id. That works because a failed ingest stores no row: with a row
    // left behind, the same bytes would count as already stored and no error would come.
    expectFailure([&] { ingest(batchJson(kBatchA, {sampleJson("u")})); }, DovraError::files,
                  c.reason);
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(tree(temp.path()), files);
    if (std::filesystem::is_regular_file(raw)) {
      EXPECT_EQ(readFile(raw), earlier);
    }
    expectNoTransactionLeft();
  }
}

// A table made earlier with other columns is kept as it is; the positional
// inserts then fail, and every row written before the failure goes back.
TEST(IngestForeignTables, InsertFailureRollsBackAndKeepsTheRawFile) {
  // Each table has fewer columns than the rows written to it.
  const struct {
    const char* table;
    const char* create;
  } cases[] = {
      {"ingest_batches", "CREATE TABLE ingest_batches (batch_id TEXT PRIMARY KEY, sha256 TEXT)"},
      {"samples", "CREATE TABLE samples (uuid TEXT PRIMARY KEY, type TEXT, start_at TEXT)"},
      {"deleted_samples", "CREATE TABLE deleted_samples (uuid TEXT PRIMARY KEY)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table);
    test::TempDir temp;
    // SQLite creates a database file but not the folder around it, and the foreign table has to
    // exist before the storage opens.
    std::filesystem::create_directory(layout::databaseFolder(temp.path()));
    Inspector db(layout::database(temp.path()));
    db.exec(c.create);
    Storage storage(temp.path(), [] { return test::instant(2024, 5, 5, 14, 3, 7, 250); });
    // SQLite keeps the text of the CREATE statement, so equality shows that opening the storage
    // neither replaced nor altered the table.
    EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name=?", {c.table}), c.create);
    const std::string before = db.dump();

    // One sample and one deletion give every one of the three tables a row to insert, so each
    // foreign table is reached.
    const std::string text = batchJson(kBatchA, {sampleJson("u")}, {deletionJson("gone")});
    expectFailure([&] { storage.ingest(view(text)); }, DovraError::database,
                  DovraError::Reason::otherDatabase);
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(readFile(layout::rawFile(temp.path(), 2024y / 5, kBatchA)), text);
    // A second connection gets the write lock only if the failed ingest no longer holds it, so
    // this proves its transaction has ended. The rollback after it frees the lock again.
    EXPECT_TRUE(db.tryExec("BEGIN IMMEDIATE"));
    db.tryExec("ROLLBACK");
  }
}

TEST_F(IngestTest, WriteLockHeldElsewhereFailsAfterTheBusyTimeout) {
  Inspector other(layout::database(temp.path()));
  // Takes the write lock at once without writing anything, so the storage can still read but can't
  // begin a write.
  other.exec("BEGIN IMMEDIATE");
  const std::string text = batchJson(kBatchA, {sampleJson("u")});
  // The edge sets one wait for every connection: it waits that long, no less.
  EXPECT_EQ(sqlite::kBusyTimeout, std::chrono::seconds(3));
  // A steady clock is used because a wall clock may be set back during the wait and make it look
  // too short.
  const auto started = std::chrono::steady_clock::now();
  expectFailure([&] { ingest(text); }, DovraError::database, DovraError::Reason::locked);
  EXPECT_GE(std::chrono::steady_clock::now() - started, sqlite::kBusyTimeout);
  other.exec("ROLLBACK");

  EXPECT_EQ(db.value("SELECT count(*) FROM ingest_batches"), "0");
  // No archive folder means the lock is asked for before any raw file is written, so a batch that
  // times out leaves nothing on disk.
  EXPECT_FALSE(std::filesystem::exists(layout::rawArchive(temp.path())));
  // The same storage takes the same batch once the lock is free, so the timeout left neither a
  // broken connection nor a trace of the batch id.
  ingest(text);
  EXPECT_EQ(db.value("SELECT count(*) FROM samples"), "1");
}

}  // namespace
}  // namespace dovra

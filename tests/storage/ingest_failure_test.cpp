#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "link/records.h"
#include "storage/storage.h"
#include "storage/storage_helpers.h"

namespace dovra {
namespace {

using testing_support::batchJson;
using testing_support::kBatchA;
using testing_support::kBatchB;
using testing_support::deletionJson;
using testing_support::expectKind;
using testing_support::IngestTest;
using testing_support::Inspector;
using testing_support::readFile;
using testing_support::sampleJson;
using testing_support::tree;
using testing_support::writeFile;

TEST_F(IngestTest, RefusedInputsLeaveNoTrace) {
  enum Outcome { json, invalid };
  const std::string id = kBatchA;
  const struct {
    const char* name;
    std::string text;
    Outcome outcome;
  } cases[] = {
      {"not JSON", "not json at all", json},
      {"a JSON array", "[]", json},
      {"missing deleted list",
       R"({"schema":"health-sync/v1","batch_id":")" + id + R"(","device":"d","sent_at":"s","samples":[]})", json},
      {"schema of another version", batchJson(id, {}, {}, "health-sync/v2"), invalid},
      {"schema in other letter case", batchJson(id, {}, {}, "HEALTH-SYNC/V1"), invalid},
      {"a plain number as id", batchJson("123"), invalid},
      {"a relative path as id", batchJson("../x"), invalid},
      {"a UUID without hyphens", batchJson("0f8fad5bd9cb469fa16570867728950e"), invalid},
      {"35 characters", batchJson(id.substr(0, 35)), invalid},
      {"37 characters", batchJson(id + "0"), invalid},
      {"a hyphen out of place", batchJson("0f8fad5-bd9cb-469f-a165-70867728950e"), invalid},
      {"a letter that is not hex", batchJson("0f8fad5b-d9cb-469f-a165-70867728950g"), invalid},
      {"a UUID inside a path", batchJson("/" + id.substr(1)), invalid},
  };
  const std::string before = db.dump();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.outcome == json) {
      EXPECT_THROW(ingest(c.text), JsonError);
    } else {
      expectKind([&] { ingest(c.text); }, DovraError::invalid);
    }
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(tree(temp.path()), (std::vector<std::string>{"db", "db/health.sqlite3"}));
  }
}

TEST_F(IngestTest, RawFileFailureThrowsAndLeavesTheDatabase) {
  const std::filesystem::path month = temp.path() / "raw/ios-app/2025/01";
  const std::filesystem::path raw = month / (std::string(kBatchA) + ".json");
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool needsPermissions;
  };
  const Case cases[] = {
      {"a file where the year folder goes",
       [&] {
         std::filesystem::create_directories(month.parent_path().parent_path());
         writeFile(month.parent_path(), "x");
       },
       false},
      {"a folder where the raw file goes", [&] { std::filesystem::create_directories(raw / "inside"); }, false},
      {"a read-only month folder with an earlier raw file",
       [&] {
         std::filesystem::create_directories(month);
         writeFile(raw, "earlier");
         std::filesystem::permissions(month, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
       },
       true},
  };
  now = testing_support::instant(2025, 1, 31, 23, 30, 5, 123);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsPermissions && ::geteuid() == 0) {
      std::cout << "skipped \"" << c.name << "\": root ignores folder permissions\n";
      continue;
    }
    std::filesystem::remove_all(temp.path() / "raw");
    c.prepare();
    const std::string before = db.dump();
    const auto files = tree(temp.path());
    const std::string earlier = std::filesystem::is_regular_file(raw) ? readFile(raw) : "";

    EXPECT_THROW(ingest(batchJson(kBatchA, {sampleJson("u")})), std::filesystem::filesystem_error);
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(tree(temp.path()), files);
    if (std::filesystem::is_regular_file(raw)) {
      EXPECT_EQ(readFile(raw), earlier);
    }
    expectNoTransactionLeft();
    std::filesystem::permissions(temp.path() / "raw", std::filesystem::perms::owner_all);
    if (std::filesystem::exists(month)) std::filesystem::permissions(month, std::filesystem::perms::owner_all);
  }
}

// A table made earlier with other columns is kept as it is; the positional
// inserts then fail, and every row written before the failure goes back.
TEST(IngestForeignTables, InsertFailureRollsBackAndKeepsTheRawFile) {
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
    testing_support::TempFolder temp;
    std::filesystem::create_directory(temp.path() / "db");
    Inspector db(temp.path() / "db" / "health.sqlite3");
    db.exec(c.create);
    Storage storage(temp.path(), [] { return testing_support::instant(2024, 5, 5, 14, 3, 7, 250); });
    EXPECT_EQ(db.value("SELECT sql FROM sqlite_master WHERE name=?", {c.table}), c.create);
    const std::string before = db.dump();

    const std::string text = batchJson(kBatchA, {sampleJson("u")}, {deletionJson("gone")});
    expectKind([&] { storage.ingest(view(text)); }, DovraError::database);
    EXPECT_EQ(db.dump(), before);
    EXPECT_EQ(readFile(temp.path() / "raw/ios-app/2024/05" / (std::string(kBatchA) + ".json")), text);
    EXPECT_TRUE(db.tryExec("BEGIN IMMEDIATE"));
    db.tryExec("ROLLBACK");
  }
}

TEST_F(IngestTest, WriteLockHeldElsewhereFailsAfterTheBusyTimeout) {
  Inspector other(temp.path() / "db" / "health.sqlite3");
  other.exec("BEGIN IMMEDIATE");
  const std::string text = batchJson(kBatchA, {sampleJson("u")});
  expectKind([&] { ingest(text); }, DovraError::database);
  other.exec("ROLLBACK");

  EXPECT_EQ(db.value("SELECT count(*) FROM ingest_batches"), "0");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "raw"));
  ingest(text);
  EXPECT_EQ(db.value("SELECT count(*) FROM samples"), "1");
}

}  // namespace
}  // namespace dovra

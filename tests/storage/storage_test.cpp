/*
 * Tests the storage through its public calls, and often looks at the database file through a
 * second connection. The opening tests cover a fresh folder, a reopened one and folders that must
 * be refused; the later ones cover counts, the newest receipt and single statements given to
 * run(). Descriptor counts, and SQLite's memory use for failed opens, are compared before and
 * after to show that nothing stays open.
 */
#include "storage/storage.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "tests/storage/storage_helpers.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"
#include "tests/support/read_only.h"

namespace dovra {
namespace {

using test::Inspector;
using testing_support::expectFailure;
using testing_support::openDescriptors;

// The statements of the script as SQLite keeps them: without the final ";"
// and without "IF NOT EXISTS", which SQLite drops from the stored text.
std::vector<std::string> schemaStatements() {
  std::vector<std::string> statements;
  const auto add = [&](std::string_view statement) {
    std::string text(statement);
    if (const auto at = text.find(" IF NOT EXISTS"); at != std::string::npos) text.erase(at, 14);
    statements.push_back(text);
  };
  std::string_view script = Storage::kSchema;
  // Cuts at each ";" that ends a line: "A;\nB;" adds "A" and leaves "B;" for the code after the
  // loop. A ";" inside a line does not split a statement.
  for (std::size_t end; (end = script.find(";\n")) != std::string_view::npos;
       script.remove_prefix(end + 2)) {
    add(script.substr(0, end));
  }
  // The last statement must end the script with no newline after it; otherwise the loop would take
  // it too and an empty statement would be added.
  EXPECT_TRUE(script.ends_with(";"));
  add(script.substr(0, script.size() - 1));
  return statements;
}

TEST(StorageOpen, FreshFolderGetsFoldersFileAndExactlyTheSchema) {
  test::TempDir temp;
  // Nothing has made "home" yet, so opening has to create the missing parent folders as well.
  const auto directory = layout::dataFolder(temp.path() / "home");
  Storage storage(directory);
  EXPECT_EQ(storage.directory(), directory);
  ASSERT_TRUE(std::filesystem::is_regular_file(layout::database(directory)));

  Inspector db(layout::database(directory));
  std::vector<std::string> stored;
  // SQLite lists the indexes it makes for constraints with a NULL sql, so the filter leaves only
  // what the script created. The rowid order is the order of creation, which lets the two lists be
  // compared directly.
  for (const auto& row :
       db.rows("SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid")) {
    stored.push_back(*row[0]);
  }
  const auto expected = schemaStatements();
  // Fixes the number of statements, so a script that was split wrongly is noticed here and not
  // only as a difference between two lists.
  EXPECT_EQ(expected.size(), 4u);
  EXPECT_EQ(stored, expected);
  EXPECT_EQ(
      db.value("SELECT (SELECT count(*) FROM ingest_batches) + (SELECT count(*) FROM samples) + "
               "(SELECT count(*) FROM deleted_samples)"),
      "0");
}

TEST(StorageOpen, ReopeningKeepsRowsAndTheScriptChangesNothing) {
  test::TempDir temp;
  std::string before;
  {
    Storage storage(temp.path());
    storage.run("INSERT INTO deleted_samples VALUES (?,?,?,?)", {"u1", std::nullopt, "b1", "t1"});
    // The dump is taken after the insert, so it holds both the schema and a row. The scope then
    // closes this storage before the next one opens the same file and runs the script over
    // existing tables.
    before = Inspector(layout::database(temp.path())).dump();
  }
  Storage again(temp.path());
  EXPECT_EQ(Inspector(layout::database(temp.path())).dump(), before);
  EXPECT_EQ(again.run("SELECT batch_id FROM deleted_samples WHERE uuid=?", {"u1"}), "b1");
}

TEST(StorageOpen, ConnectionIsDurableAndKeepsTheDefaultJournal) {
  test::TempDir temp;
  Storage storage(temp.path());
  // This setting belongs to a connection and is not kept in the file, so it has to be read through
  // the storage itself; a second connection would report its own. In SQLite, 3 is EXTRA.
  EXPECT_EQ(storage.run("PRAGMA synchronous"), "3");
  EXPECT_EQ(storage.run("PRAGMA journal_mode"), "delete");
}

TEST(StorageOpen, FailuresSayWhyAndLeaveNothingOpen) {
  using enum DovraError::Reason;
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> prepare;
    const char* readOnly;  // relative to the data folder, made read-only after prepare
    DovraError::Kind kind;
    DovraError::Reason reason;
  };
  const Case cases[] = {
      {"a regular file where db goes",
       [](const auto& dir) { test::writeFile(layout::databaseFolder(dir), "x"); }, nullptr,
       DovraError::files, otherFiles},
      {"a read-only data folder, db still to make", [](const auto&) {}, ".", DovraError::files,
       notWritable},
      {"a file that is no database",
       [](const auto& dir) {
         std::filesystem::create_directory(layout::databaseFolder(dir));
         // An empty file would pass as a new database; these bytes lack the header that SQLite
         // looks for.
         test::writeFile(layout::database(dir), std::string(4096, 'x'));
       },
       nullptr, DovraError::database, damaged},
      {"a folder at the database path",
       [](const auto& dir) { std::filesystem::create_directories(layout::database(dir)); }, nullptr,
       DovraError::database, otherDatabase},
      {"a read-only db folder, database still to make",
       [](const auto& dir) { std::filesystem::create_directory(layout::databaseFolder(dir)); },
       layout::kDatabaseFolder.data(), DovraError::database, notWritable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    c.prepare(temp.path());
    // Declared after temp, so it is destroyed first, while the folder it changed still exists.
    std::optional<test::ReadOnlyFolder> readOnly;
    if (c.readOnly) readOnly.emplace(temp.path() / c.readOnly);
    // Permission bits do not hold back a process running as root, for example, and then the
    // failure this case expects would not come.
    if (readOnly && !readOnly->active()) {
      std::cout << "skipped \"" << c.name << "\": cannot make a folder read-only here\n";
      continue;
    }
    // A handle that a failed open returns holds no descriptor, only memory.
    ASSERT_EQ(sqlite3_initialize(), SQLITE_OK);
    // SQLite is initialized before this reading, so what it allocates once for itself is part of
    // the baseline and does not look like a leak.
    const sqlite3_int64 memory = sqlite3_memory_used();
    // Listing /proc/self/fd opens a descriptor of its own, but it is counted in both readings and
    // so cancels out.
    const std::size_t descriptors = openDescriptors();
    expectFailure([&] { Storage{temp.path()}; }, c.kind, c.reason);
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(sqlite3_memory_used(), memory);
  }
}

TEST(StorageReads, AnEmptyDatabaseHasNoRowsAndNoReceipt) {
  test::TempDir temp;
  Storage storage(temp.path());
  EXPECT_EQ(storage.sampleCount(), 0);
  EXPECT_EQ(storage.tombstoneCount(), 0);
  // No receipt is an empty optional and not some earliest time, so callers can tell "never" from a
  // date.
  EXPECT_EQ(storage.lastReceipt(), std::nullopt);
}

using StorageReadsFilled = testing_support::IngestTest;

TEST_F(StorageReadsFilled, CountLiveRowsAndGiveTheNewestReceipt) {
  using testing_support::batchJson;
  using testing_support::deletionJson;
  using testing_support::sampleJson;
  const auto newest = now;
  ingest(
      batchJson(testing_support::kBatchA, {sampleJson("a"), sampleJson("b")}, {deletionJson("x")}));
  // The storage's clock reads this member at each call, so the second batch is received at
  // 13:03:07.250, an hour before the first. The newest receipt must therefore follow the stored
  // times, not the order of arrival.
  now -= std::chrono::hours(1);  // a clock set back: the first batch stays the newest
  ingest(batchJson(testing_support::kBatchB, {sampleJson("c")}, {deletionJson("a")}));
  EXPECT_EQ(storage.sampleCount(), 2);     // b and c; a was deleted
  EXPECT_EQ(storage.tombstoneCount(), 2);  // x and a
  EXPECT_EQ(storage.lastReceipt(), newest);

  // A stored time that cannot be read counts as no receipt and does not throw.
  db.exec("UPDATE ingest_batches SET received_at = 'yesterday'");
  EXPECT_EQ(storage.lastReceipt(), std::nullopt);
}

class StorageRun : public testing::Test {
 protected:
  test::TempDir temp;
  Storage storage{temp.path()};

  void SetUp() override {
    storage.run("CREATE TABLE t (v TEXT)");
    // The rows go in as b, a, c, so "c" comes first only when the query's descending order is
    // obeyed. Row 1, holding "b", is the one the UTF-8 test overwrites.
    for (const char* v : {"b", "a", "c"}) storage.run("INSERT INTO t VALUES (?)", {v});
  }
};

TEST_F(StorageRun, ReturnsTheFirstColumnOfTheFirstRowOrNothing) {
  struct Case {
    const char* name;
    std::string sql;
    Storage::Arguments arguments;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"count of an empty table", "SELECT count(*) FROM samples", {}, "0"},
      {"no row", "SELECT uuid FROM samples", {}, std::nullopt},
      {"a NULL column", "SELECT NULL, 'x'", {}, std::nullopt},
      {"first row, first column", "SELECT v, 'second' FROM t ORDER BY v DESC", {}, "c"},
      {"only the first statement", "SELECT 'one'; DROP TABLE t", {}, "one"},
      {"arguments in order", "SELECT ?1 || ?2 || ?3", {"a", "b", "c"}, "abc"},
      {"absent argument is NULL", "SELECT ?1 IS NULL", {std::nullopt}, "1"},
      {"missing arguments stay NULL", "SELECT ?1 = 'a' AND ?2 IS NULL", {"a"}, "1"},
      {"arguments are text", "SELECT typeof(?1)", {"72"}, "text"},
      // In and out whole: bytes after a NUL are data too.
      {"text keeps an embedded NUL",
       "SELECT length(CAST(?1 AS BLOB)) || ?1",
       {std::string("ab\0cd", 5)},
       std::string("5ab\0cd", 6)},
      {"a real reads as its text", "SELECT CAST('72' AS REAL)", {}, "72.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty result stands for both "no row" and "a NULL column"; run() does not tell them
    // apart. In the NUL case the cast to BLOB makes length() count all 5 bytes, where on text it
    // would stop at the NUL after 2.
    EXPECT_EQ(storage.run(c.sql, c.arguments), c.expected);
  }
  // Still three rows: the DROP TABLE behind the first statement was not run.
  EXPECT_EQ(storage.run("SELECT count(*) FROM t"), "3");
}

TEST_F(StorageRun, InvalidUtf8ComesBackWithReplacementCharacters) {
  // A sequence cut short gives one replacement for all its bytes, and the byte that broke it is
  // kept: E2 82 41 becomes one replacement and "A". Bytes that can never begin a valid sequence
  // together, as in an overlong form, a surrogate or a value above U+10FFFF, are replaced one by
  // one, so ED A0 80 gives three.
  const struct {
    const char* hex;
    const char* expected;
  } cases[] = {
      {"61FF62", "a\uFFFDb"},
      {"E282AC", "\u20AC"},
      {"F09F9880", "\U0001F600"},
      {"E282", "\uFFFD"},
      {"E28241", "\uFFFDA"},
      {"F09F98", "\uFFFD"},
      {"C0AF", "\uFFFD\uFFFD"},
      {"EDA080", "\uFFFD\uFFFD\uFFFD"},
      {"F4908080", "\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"80C3A9", "\uFFFD\u00E9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    // The cast relabels the bytes as text without checking them, which is how invalid UTF-8 gets
    // into the table. Bound arguments arrive as text, so the hex is written into the statement.
    storage.run(std::string("UPDATE t SET v = CAST(X'") + c.hex + "' AS TEXT) WHERE rowid = 1");
    EXPECT_EQ(storage.run("SELECT v FROM t WHERE rowid = 1"), c.expected);
  }
}

TEST_F(StorageRun, FailuresThrowDatabaseAndReleaseTheStatement) {
  using enum DovraError::Reason;
  // Too many arguments are refused, although too few are accepted and read as NULL. The failing
  // insert leaves the third column NULL; the reopening test shows that a NULL in the second is
  // allowed.
  const struct {
    const char* name;
    std::string sql;
    Storage::Arguments arguments;
    DovraError::Reason reason;
  } cases[] = {
      {"more arguments than parameters", "SELECT ?1", {"a", "b"}, otherDatabase},
      {"does not compile", "SELEC 1", {}, otherDatabase},
      {"no statement at all", "  -- nothing", {}, otherDatabase},
      {"step fails",
       "INSERT INTO deleted_samples VALUES (?,?,?,?)",
       {"u", std::nullopt, std::nullopt, "t"},
       otherDatabase},
      {"unknown table", "SELECT * FROM nowhere", {}, otherDatabase},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectFailure([&] { storage.run(c.sql, c.arguments); }, DovraError::database, c.reason);
  }
  // The same connection still answers after all these failures, and the refused insert left no
  // row.
  EXPECT_EQ(storage.run("SELECT count(*) FROM deleted_samples"), "0");
}

// A statement left unfinalized makes sqlite3_close fail, which keeps the
// database file open after the storage is gone.
TEST(StorageClose, NoStatementOutlivesRun) {
  test::TempDir temp;
  const std::size_t descriptors = openDescriptors();
  {
    Storage storage(temp.path());
    // These calls leave run() in different ways: without a row, with a row, with an argument too
    // many and with an insert the table refuses. Each must release its statement.
    storage.run("SELECT * FROM samples");
    storage.run("SELECT count(*) FROM samples");
    expectFailure([&] { storage.run("SELECT ?1", {"a", "b"}); }, DovraError::database);
    expectFailure([&] { storage.run("INSERT INTO samples (uuid) VALUES ('u')"); },
                  DovraError::database);
  }
  // Read only after the scope has destroyed the storage, since an open database holds descriptors
  // of its own.
  EXPECT_EQ(openDescriptors(), descriptors);
}

}  // namespace
}  // namespace dovra

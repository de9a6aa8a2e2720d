/*
 * Checks the SQLite wrapper at its edges, against a table whose contents the tests can calculate
 * beforehand. The fixture stores keys 1 to 1200 with names derived from them, so lookups are
 * judged by sums and deletions by row counts. GoogleTest builds the fixture anew for each test, so
 * rows deleted in one are back in the next.
 */
#include "storage/sqlite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

std::string nameOf(std::size_t k) {
  std::string name(1, 'n');
  name += std::to_string(k);
  return name;
}

class SqliteEdge : public testing::Test {
 protected:
  test::TempDir temp;
  // Members are destroyed in reverse order, so the connection goes before the folder that holds
  // its file.
  sqlite::Connection db =
      sqlite::open(temp.path() / "t.sqlite3", sqlite::readWrite | sqlite::create);

  void SetUp() override {
    db.exec("CREATE TABLE t (k INTEGER PRIMARY KEY, name TEXT)");
    sqlite::Transaction transaction(db, "BEGIN");
    sqlite::Statement insert = db.prepare("INSERT INTO t VALUES (?1, ?2)");
    // The longest list below reaches key 2 * kInListKeys + 1; if that passed 1200, the expected
    // sums would count keys without a row.
    for (std::size_t k = 1; k <= 1200; ++k) {
      insert.bindInt(1, static_cast<std::int64_t>(k));
      insert.bind(2, nameOf(k));
      insert.step();
      insert.reset();
    }
    insert = {};
    transaction.commit();
  }
};

// Lists of up to kInListKeys keys each: the boundaries are where a list is
// cut short or an extra one is made.
TEST_F(SqliteEdge, SelectInFindsEveryKeyWhateverTheirNumber) {
  const std::size_t per = sqlite::kInListKeys;
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, per - 1, per, per + 1, 2 * per + 1}) {
    SCOPED_TRACE(count);
    // The missing key added below makes each list count + 1 long: per - 1 fills one list exactly,
    // and per spills one key into a second.
    std::vector<std::int64_t> numbers;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < count; ++i) {
      numbers.push_back(static_cast<std::int64_t>(i + 1));
      names.push_back(nameOf(i + 1));
    }
    // A key with no row finds nothing.
    numbers.push_back(99999);
    names.push_back("none");
    std::int64_t byNumber = 0, byName = 0;
    sqlite::selectIn(db, "SELECT k FROM t WHERE k IN ", numbers,
                     [&](sqlite::Statement& row) { byNumber += row.integer(0); });
    sqlite::selectIn(db, "SELECT k FROM t WHERE name IN ", names,
                     [&](sqlite::Statement& row) { byName += row.integer(0); });
    const auto sum = static_cast<std::int64_t>(count * (count + 1) / 2);
    EXPECT_EQ(byNumber, sum);
    EXPECT_EQ(byName, sum);
  }
}

TEST_F(SqliteEdge, ColumnsReadEachKindAndTextsWhole) {
  const std::string withNul("a\0b", 3);
  sqlite::Statement query = db.prepare("SELECT NULL, 7, 2.5, ?1");
  query.bind(1, withNul);
  ASSERT_TRUE(query.step());
  const struct {
    sqlite::Statement::Kind kind;
    std::optional<std::string> text;
    std::optional<std::int64_t> integer;
    std::optional<double> real;
  } columns[] = {
      {sqlite::Statement::Kind::null, std::nullopt, std::nullopt, std::nullopt},
      {sqlite::Statement::Kind::integer, "7", 7, 7.0},
      {sqlite::Statement::Kind::real, "2.5", 2, 2.5},
      {sqlite::Statement::Kind::text, withNul, 0, 0.0},
  };
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& c = columns[i];
    // The kind is asked first, because SQLite leaves a column's reported type undefined once a
    // read has converted it.
    EXPECT_EQ(query.kind(i), c.kind);
    EXPECT_EQ(query.optionalText(i), c.text);
    EXPECT_EQ(query.optionalInt(i), c.integer);
    EXPECT_EQ(query.optionalReal(i), c.real);
  }
  EXPECT_FALSE(query.step());
}

TEST_F(SqliteEdge, ATransactionRollsBackUnlessCommitted) {
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    try {
      // The throw destroys the transaction before the handler runs, and that is what rolls it
      // back. The failing pass comes first and must leave all 1200 rows; the committed one then
      // removes keys 1001 to 1200.
      sqlite::Transaction transaction(db, "BEGIN IMMEDIATE");
      db.exec("DELETE FROM t WHERE k > 1000");
      if (!commit) throw std::runtime_error("work failed");
      transaction.commit();
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(db.inTransaction());
    EXPECT_EQ(db.single("SELECT count(*) FROM t"), commit ? 1000 : 1200);
  }
}

TEST_F(SqliteEdge, AMovedConnectionKeepsWorkingAndTheOldOneHoldsNothing) {
  sqlite::Connection moved = std::move(db);
  EXPECT_FALSE(db);  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved.single("SELECT count(*) FROM t"), 1200);
  moved.close();
  EXPECT_FALSE(moved);
}

}  // namespace
}  // namespace dovra

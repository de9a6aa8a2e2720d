/*
 * Rebuilds a data folder from its raw batch files with the command-line tool and compares the
 * result with the live database that ingested the same batches. The fixture adds a fourth batch to
 * three inherited ones, so that replaying in the wrong order would show in the rows. The tests
 * then cover a plain rebuild, one among files that have to be skipped, a rebuild of a rebuild, and
 * old databases damaged in different ways. Two helpers check the receipt times: one reads them
 * from a folder's database, the other compares them with the modification times of the raw files.
 */
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "link/link_format.h"
#include "link/timestamp.h"
#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

using test::writeFile;
using testing_support::kBatchA;

// Queries whose rows must be equal in the live and the rebuilt database. raw_path is left out
// because it holds the data folder's own location and so differs between the two; the last query
// compares the schema itself.
constexpr const char* kColumns[] = {
    "SELECT * FROM samples ORDER BY uuid",
    "SELECT * FROM deleted_samples ORDER BY uuid",
    "SELECT batch_id, received_at, device, sample_count, deleted_count, sha256 FROM ingest_batches "
    "ORDER BY batch_id",
    "SELECT type, name, sql FROM sqlite_master ORDER BY name",
};

// A fourth batch, last received but first by name, that replaces a sample
// of an earlier batch and deletes another: only the order of receipt
// gives the live result.
class RebuildTest : public ThreeBatches {
 protected:
  const std::filesystem::path out = home.path() / "rebuilt";
  const std::filesystem::path archive = layout::rawArchive(data);

  // The three inherited batches go in first, because the fourth replaces H-3 and deletes S-2,
  // which have to be there already. Its receipt on 6 May follows the last of theirs on 5 May,
  // while its id of zeros sorts before theirs: a replay by name would put the older H-3 after the
  // 99.
  void SetUp() override {
    ThreeBatches::SetUp();
    ingest(batch("00000000-0000-4000-8000-000000000001",
                 {sample("H-3", "quantity.heart_rate", "2024-05-01T08:00:00Z", 99)},
                 {{"S-2", "quantity.step_count"}}),
           instant(2024, 5, 6, 7, 0, 0, 0));
  }

  Outcome rebuild() { return tool({"--data", data.string(), "rebuild", "--out", out.string()}); }

  // Each batch's id, receipt time and raw file below `folder`, by id.
  static Rows batches(const std::filesystem::path& folder) {
    Inspector rebuilt(layout::database(folder));
    Rows rows = rebuilt.rows(
        "SELECT batch_id, received_at, raw_path FROM ingest_batches "
        "ORDER BY batch_id");
    // The stored path is made relative to the folder, so that rows from different data folders can
    // be compared as equal.
    for (Inspector::Row& row : rows) row[2] = std::filesystem::relative(*row[2], folder).string();
    return rows;
  }

  // Every raw file of `folder` has its batch's receipt time as its own.
  static void expectStampedWithReceipts(const std::filesystem::path& folder) {
    for (const Inspector::Row& row : batches(folder)) {
      const auto receipt = ISO8601::formatter().date(*row[1]);
      ASSERT_TRUE(receipt) << *row[1];
      const auto modified =
          std::chrono::file_clock::to_sys(std::filesystem::last_write_time(folder / *row[2]));
      // The difference is taken in nanoseconds, so a file stamped even a fraction of a millisecond
      // away from its recorded receipt fails.
      EXPECT_EQ(std::chrono::nanoseconds(modified - *receipt).count(), 0)
          << *row[2] << " was modified at " << ISO8601::string(modified);
    }
  }
};

TEST_F(RebuildTest, GivesTheLiveRowsAndRawLayout) {
  // Taken before the tool runs and compared at the end: a rebuild must leave the old data folder
  // as it was.
  const auto before = snapshot(data);
  const Outcome run = rebuild();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Rows written count every write, not what remains. The fourth batch writes one of the 7
  // samples; the other three leave 5 live ones, replacing H-3 keeps that at 5, and deleting S-2
  // gives the 4 held at the end and the third tombstone.
  EXPECT_EQ(run.out,
            "ingested 4 of 4 batch files, skipped 0\n"
            "rows written: 4 batches, 7 samples, 3 tombstones\n"
            "the new data folder " +
                out.string() + " holds 4 samples and 3 tombstones\n");

  Inspector rebuilt(layout::database(out));
  for (const char* query : kColumns) EXPECT_EQ(rebuilt.rows(query), db.rows(query)) << query;
  EXPECT_EQ(tree(layout::rawArchive(out)), tree(archive));
  for (const Inspector::Row& row : rebuilt.rows("SELECT batch_id, raw_path FROM ingest_batches")) {
    const auto live = db.value("SELECT raw_path FROM ingest_batches WHERE batch_id = ?", {*row[0]});
    // The live path below the old folder, joined to the new one, is where the rebuilt row must
    // point; the bytes there must also be those of the live file.
    const auto relative = std::filesystem::relative(*live, data);
    EXPECT_EQ(*row[1], (out / relative).string());
    EXPECT_EQ(readFile(*row[1]), readFile(*live));
  }
  EXPECT_EQ(snapshot(data), before);
}

TEST_F(RebuildTest, SkipsBadFilesWithTheirReasonsAndGoesOn) {
  struct Case {
    std::string name;
    std::string content;
    std::string reason;
  };
  const std::string good =
      readFile(*db.value("SELECT raw_path FROM ingest_batches WHERE batch_id = ?", {kBatchA}));
  // Each reason is matched only as the start of what follows the file name, so entries ending in a
  // colon leave the parser's own detail open. The conflict and the copy both carry batch A's id
  // and differ only in whether the bytes match; the huge file is one byte over the limit.
  const std::vector<Case> cases = {
      {"truncated", good.substr(0, good.size() / 2), "not a batch: "},
      {"empty", "", "not a batch: "},
      {"not-json", "PK\x03\x04 not a batch at all", "not a batch: "},
      {"foreign",
       testing_support::batchJson("aaaaaaaa-0000-4000-8000-000000000000", {}, {}, "health-sync/v2"),
       "refused: schema \"health-sync/v2\" is not health-sync/v1"},
      {"bad-id", testing_support::batchJson("../../etc"),
       "refused: batch id \"../../etc\" is not a UUID"},
      {"conflict", testing_support::batchJson(kBatchA),
       std::string("refused: batch id ") + kBatchA + " came in an earlier file with other bytes"},
      {"copy", good, "the same batch, byte for byte, as an earlier file"},
      {"huge", std::string(format::kMaxPlaintextSize + 1, '{'),
       "larger than any batch (" + std::to_string(format::kMaxPlaintextSize + 1) + " bytes)"},
  };
  const auto month = archive / "2024" / "05";
  for (const Case& c : cases) {
    writeFile(month / (c.name + ".json"), c.content);
    // Later than every live receipt, the last being 6 May, so the true batch A is taken first and
    // the conflict and the copy are the ones that come second.
    std::filesystem::last_write_time(
        month / (c.name + ".json"),
        std::chrono::file_clock::from_sys(instant(2024, 5, 31, 0, 0, 0, 0)));
  }
  // The link's target does not exist. The entry still counts as a batch file by its name and is
  // skipped as unreadable.
  std::filesystem::create_symlink(home.path() / "gone", month / "dangling.json");
  // Neither is a batch file: a half-written temporary file, and notes.
  writeFile(month / ".00000000-0000-4000-8000-000000000009.json.Ab12Cd", "{");
  writeFile(month / "notes.txt", "mine");

  const Outcome run = rebuild();
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Case& c : cases) {
    EXPECT_NE(run.out.find("skipped 2024/05/" + c.name + ".json: " + c.reason), std::string::npos)
        << c.name << "\n"
        << run.out;
  }
  EXPECT_NE(run.out.find("skipped 2024/05/dangling.json: unreadable: "), std::string::npos)
      << run.out;
  // 4 live files, 8 cases and the dangling link make 13; the temporary file and the notes are not
  // counted at all.
  EXPECT_NE(run.out.find("ingested 4 of 13 batch files, skipped 9\n"), std::string::npos)
      << run.out;
  Inspector rebuilt(layout::database(out));
  // Skipped files must leave no trace: the rows are still those of the live database.
  for (const char* query : kColumns) EXPECT_EQ(rebuilt.rows(query), db.rows(query)) << query;
}

// The README's recovery done twice: the second rebuild reads the first one's
// files and database, and must find the same receipt times there.
TEST_F(RebuildTest, ReceiptTimesAndMonthFoldersSurviveRebuildingTwice) {
  const Rows original = batches(data);
  const std::filesystem::path again = home.path() / "again";
  const Outcome first = rebuild();
  ASSERT_EQ(first.status, 0) << first.err;
  const Outcome second = tool({"--data", out.string(), "rebuild", "--out", again.string()});
  ASSERT_EQ(second.status, 0) << second.err;
  for (const std::filesystem::path& folder : {out, again}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(batches(folder), original);
    expectStampedWithReceipts(folder);
  }
}

// Raw files whose modification times are an hour off, as after a copy that
// kept no times, beside an old database in various states: each batch takes
// its receipt time from the row that names its file where that row can be
// read, and from its file otherwise. The old folder is a copy, so its rows
// name files in another folder, as after the README's recovery.
TEST_F(RebuildTest, ReceiptTimesComeFromTheOldDatabaseWhereItCanBeRead) {
  const Rows original = batches(data);
  const std::set<std::string> all = {kBatchA, testing_support::kBatchB, kBatchC,
                                     "00000000-0000-4000-8000-000000000001"};
  using Damage = std::function<void(const std::filesystem::path& database)>;
  const struct Case {
    const char* name;
    Damage damage;
    // Ids of the batches whose receipt time must fall back to the file's modification time; the
    // others must keep the recorded one.
    std::set<std::string> fromFiles;
    bool noted;  // the output says that the old database could not be read
  } cases[] = {
      {"intact", [](const auto&) {}, {}, false},
      {"a batch without its row",
       [](const auto& file) {
         Inspector(file).exec("DELETE FROM ingest_batches WHERE batch_id = '" +
                              std::string(testing_support::kBatchB) + "'");
       },
       {testing_support::kBatchB},
       false},
      {"a row that names another file",
       [](const auto& file) {
         // The file name stays the same but the month becomes 2024/06, while batch A's file lies
         // in 2024/04. A match on the name alone would wrongly accept this row.
         Inspector(file).exec(
             "UPDATE ingest_batches SET raw_path = '/elsewhere/raw/ios-app/2024/"
             "06/" +
             std::string(kBatchA) + ".json' WHERE batch_id = '" + kBatchA + "'");
       },
       {kBatchA},
       false},
      {"a receipt time that is not a time",
       [](const auto& file) {
         Inspector(file).exec(
             "UPDATE ingest_batches SET received_at = 'yesterday' WHERE "
             "batch_id = '" +
             std::string(kBatchC) + "'");
       },
       {kBatchC},
       false},
      {"no database", [](const auto& file) { std::filesystem::remove(file); }, all, true},
      {"a damaged database", [](const auto& file) { writeFile(file, std::string(8192, 'x')); }, all,
       true},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path old = home.path() / ("old-" + std::to_string(number));
    // The number goes up only here, after both names have used it, so the first case gets old-0
    // and rebuilt-0 and no case meets another's folders.
    const std::filesystem::path rebuilt = home.path() / ("rebuilt-" + std::to_string(number++));
    std::filesystem::copy(data, old, std::filesystem::copy_options::recursive);
    Rows expected = original;
    for (Inspector::Row& row : expected) {
      // One hour before the receipt, so the result shows which source was used: the fourth batch,
      // received at 07:00, has a file time of 06:00. The expected path is left alone, so a batch
      // that falls back must still land in the same month folder.
      const auto fileTime = *ISO8601::formatter().date(*row[1]) - std::chrono::hours(1);
      std::filesystem::last_write_time(old / *row[2], std::chrono::file_clock::from_sys(fileTime));
      if (c.fromFiles.count(*row[0])) row[1] = ISO8601::string(fileTime);
    }
    // Only the copy is damaged; the live folder stays whole for the next case.
    c.damage(layout::database(old));

    const Outcome run = tool({"--data", old.string(), "rebuild", "--out", rebuilt.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Checked both ways: the note must appear when the whole database is unusable, and must be
    // absent when just a single row is missing or unusable.
    EXPECT_EQ(
        run.out.find("receipt times from the raw files' modification times") != std::string::npos,
        c.noted)
        << run.out;
    EXPECT_EQ(batches(rebuilt), expected);
    // The new files must carry the receipt time that was chosen, not the shifted time of the old
    // file, unless that was the source.
    expectStampedWithReceipts(rebuilt);
  }
}

}  // namespace
}  // namespace dovra::tools_test

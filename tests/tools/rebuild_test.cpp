#include <gtest/gtest.h>

#include "link/link_format.h"
#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

using test::writeFile;
using testing_support::kBatchA;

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

  void SetUp() override {
    ThreeBatches::SetUp();
    ingest(batch("00000000-0000-4000-8000-000000000001",
                 {sample("H-3", "quantity.heart_rate", "2024-05-01T08:00:00Z", 99)},
                 {{"S-2", "quantity.step_count"}}),
           instant(2024, 5, 6, 7, 0, 0, 0));
  }

  Outcome rebuild() { return tool({"--data", data.string(), "rebuild", "--out", out.string()}); }
};

TEST_F(RebuildTest, GivesTheLiveRowsAndRawLayout) {
  const auto before = snapshot(data);
  const Outcome run = rebuild();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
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
    std::filesystem::last_write_time(
        month / (c.name + ".json"),
        std::chrono::file_clock::from_sys(instant(2024, 5, 31, 0, 0, 0, 0)));
  }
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
  EXPECT_NE(run.out.find("ingested 4 of 13 batch files, skipped 9\n"), std::string::npos)
      << run.out;
  Inspector rebuilt(layout::database(out));
  for (const char* query : kColumns) EXPECT_EQ(rebuilt.rows(query), db.rows(query)) << query;
}

}  // namespace
}  // namespace dovra::tools_test

#include <gtest/gtest.h>

#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

using SummaryTest = ThreeBatches;

TEST_F(SummaryTest, TextAlignsTheCountsPerType) {
  const Outcome run = tool({"--data", data.string(), "summary"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The size is SQLite's business; only its form is checked.
  const std::size_t size = run.out.find("database      "), end = run.out.find('\n', size);
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(run.out.substr(size, end - size).ends_with(" KiB")) << run.out;
  EXPECT_EQ(run.out.substr(0, size) + run.out.substr(end + 1),
            "data folder   " + data.string() +
                "\n"
                "batches       3\n"
                "last receipt  2024-05-05T14:03:07.250Z\n"
                "tombstones    2\n"
                "samples       5\n"
                "\n"
                "type                   count  first start           last start\n"
                "category.sleep \"deep\"      1  2024-05-04T23:00:00Z  2024-05-04T23:00:00Z\n"
                "quantity.heart_rate        2  2024-04-30T08:00:00Z  2024-05-01T08:00:00Z\n"
                "quantity.step_count        2  2024-04-30T10:00:00Z  2024-05-01T09:00:00Z\n");
}

TEST_F(SummaryTest, JsonCarriesTheSameFigures) {
  const Outcome run = tool({"--data", data.string(), "summary", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // SQLite's own JSON reader checks that the text is JSON and picks it apart.
  const auto at = [&](const std::string& path) {
    return db.value("SELECT json_extract(?, ?)", {run.out, path});
  };
  EXPECT_EQ(db.value("SELECT json_valid(?)", {run.out}), "1");
  EXPECT_EQ(at("$.data_folder"), data.string());
  EXPECT_EQ(at("$.database_bytes"),
            std::to_string(std::filesystem::file_size(layout::database(data))));
  EXPECT_EQ(at("$.batches"), "3");
  EXPECT_EQ(at("$.last_receipt"), "2024-05-05T14:03:07.250Z");
  EXPECT_EQ(at("$.tombstones"), "2");
  EXPECT_EQ(at("$.samples"), "5");
  EXPECT_EQ(db.value("SELECT json_array_length(?, '$.types')", {run.out}), "3");
  EXPECT_EQ(at("$.types[0].type"), "category.sleep \"deep\"");
  EXPECT_EQ(at("$.types[1].type"), "quantity.heart_rate");
  EXPECT_EQ(at("$.types[1].count"), "2");
  EXPECT_EQ(at("$.types[1].first_start"), "2024-04-30T08:00:00Z");
  EXPECT_EQ(at("$.types[1].last_start"), "2024-05-01T08:00:00Z");
}

TEST(SummaryEmpty, ANewDatabaseHasNoReceiptAndNoTypes) {
  test::TempDir home;
  const std::filesystem::path data = layout::dataFolder(home.path());
  { Storage created(data); }
  // No --data: the data folder in the home folder is the default.
  const Outcome text = dovraData({"summary"}, home.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("data folder   " + data.string() + "\n"), std::string::npos);
  EXPECT_NE(text.out.find("last receipt  none\ntombstones    0\nsamples       0\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("type"), std::string::npos);

  const Outcome json = dovraData({"summary", "--json"}, home.path());
  Inspector db(layout::database(data));
  EXPECT_EQ(db.value("SELECT json_type(?, '$.last_receipt')", {json.out}), "null");
  EXPECT_EQ(db.value("SELECT json_array_length(?, '$.types')", {json.out}), "0");
}

}  // namespace
}  // namespace dovra::tools_test

#include <gtest/gtest.h>

#include <regex>

#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

// What --help says must hold for the data it describes: its --type example
// is a type of the example batch, which an export of that batch finds.
class DataHelp : public LiveFolder {};

TEST_F(DataHelp, TheTypeExampleIsATypeOfTheExampleBatch) {
  const Outcome help = tool({"--help"});
  ASSERT_EQ(help.status, 0) << help.err;
  std::smatch example;
  ASSERT_TRUE(
      std::regex_search(help.out, example, std::regex(R"(--type TYPE +[^\n]*e\.g\. ([^ ,]+))")))
      << help.out;
  const std::string type = example[1];
  const std::string batchText = readFile(DOVRA_EXAMPLES "/batch.json");
  ASSERT_FALSE(batchText.empty());
  storage.ingest(view(batchText));
  const std::filesystem::path out = home.path() / "export";
  const Outcome run =
      tool({"--data", data.string(), "export", "--out", out.string(), "--type", type});
  ASSERT_EQ(run.status, 0) << "--type " << type << ": " << run.err;
  EXPECT_EQ(tree(out), std::vector<std::string>{type + ".csv"});
}

// Rebuild takes the receipt times the old database recorded (its tests
// show it); the help must not promise the files' modification times alone.
TEST(DataHelpText, RebuildNamesTheOldDatabaseAsTheSourceOfReceiptTimes) {
  const test::TempDir home;
  const Outcome help = dovraData({"--help"}, home.path());
  ASSERT_EQ(help.status, 0) << help.err;
  const std::size_t rebuild = help.out.find("  rebuild --out NEWDIR");
  ASSERT_NE(rebuild, std::string::npos) << help.out;
  const std::string text = std::regex_replace(help.out.substr(rebuild), std::regex(R"(\s+)"), " ");
  EXPECT_NE(text.find("receipt time is the one the old database"), std::string::npos) << text;
  EXPECT_EQ(text.find("with the file's modification time as the receipt time"), std::string::npos)
      << text;
}

}  // namespace
}  // namespace dovra::tools_test

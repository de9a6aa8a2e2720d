/*
 * Runs a CSV export of a store with two sample types to its end, stops another early and aims a
 * third at the data folder itself, then compares the files on disk with the status label. The
 * fixture fills the store before each test, and each test builds its own panel on it. The two
 * exports that get going pass through one helper, which starts them and turns the event loop until
 * the panel reports its end.
 */
#include "app/data/export_panel.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <cstdio>
#include <fstream>
#include <map>

#include "tests/app/data/data_fixture.h"
#include "tests/app/find_widget.h"
#include "tests/app/qt_wait.h"

namespace dovra {
namespace {

using test::instant;
using test::numberSample;

// Two types over 8,000 samples, the larger over more than one of the
// reader's chunks, so that a stop has somewhere to land.
constexpr int kSamples = 8000;
class ExportPanelTest : public ::testing::Test, public test::DataFixture {
 protected:
  ExportPanelTest() {
    SyncBatch batch{
        .batchId = test::batchUuid(7), .device = "iPhone", .sentAt = "2025-01-30T08:00:00Z"};
    for (int k = 0; k < kSamples; ++k) {
      // One sample in four is a step count: 2000 of the 8000, which leaves 6000 heart rates. The
      // time moves on a second with k, so the last sample, k = 7999, falls at 02:13:19.
      const bool steps = k % 4 == 0;
      char at[32], uuid[16];
      std::snprintf(at, sizeof at, "2025-01-29T%02d:%02d:%02dZ", k / 3600, k / 60 % 60, k % 60);
      std::snprintf(uuid, sizeof uuid, "u%d", k);
      batch.samples.push_back(numberSample(uuid,
                                           steps ? "quantity.step_count" : "quantity.heart_rate",
                                           at, at, 60 + k % 40, steps ? "count" : "count/min"));
    }
    store(batch, instant(2025, 1, 30, 8, 0, 0, 0));
  }

  // The files of the folder the panel wrote, each with its number of lines.
  static std::map<std::string, int> linesIn(const std::filesystem::path& folder) {
    std::map<std::string, int> result;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      std::ifstream file(entry.path());
      int lines = 0;
      for (std::string line; std::getline(file, line);) ++lines;
      result[entry.path().filename().string()] = lines;
    }
    return result;
  }

  bool runToEnd(ExportPanel& panel, const std::function<void()>& start) {
    bool done = false;
    // Connected before start is called, so that an end reported during that call is not missed.
    QObject::connect(&panel, &ExportPanel::finished, [&] { done = true; });
    start();
    return test::processUntil([&] { return done; });
  }

  test::TempDir out;
};

TEST_F(ExportPanelTest, TheButtonWritesOneCompleteFilePerTypeIntoANewFolder) {
  // Something is in the chosen folder beforehand, to show that the export adds its own folder
  // beside it.
  std::filesystem::create_directory(out.path() / "already here");
  ExportPanel panel(test::reads(), model->dataFolder(),
                    [this](QWidget*) { return QString::fromStdString(out.path().string()); });
  panel.show();
  auto& button = test::findWidget<QPushButton>(panel, "exportCsv");
  ASSERT_TRUE(runToEnd(panel, [&] { button.click(); }));
  ASSERT_FALSE(panel.written().empty());
  EXPECT_EQ(panel.written().parent_path(), out.path()) << "a new folder inside the chosen one";
  EXPECT_TRUE(std::filesystem::exists(out.path() / "already here"));
  // Each file has one line more than its type has samples, for the heading.
  EXPECT_EQ(linesIn(panel.written()), (std::map<std::string, int>{
                                          {"quantity.heart_rate.csv", 6000 + 1},
                                          {"quantity.step_count.csv", 2000 + 1},
                                      }));
  // The label counts samples, not lines: the files hold 6001 + 2001 = 8002 lines between them.
  EXPECT_EQ(test::findWidget<QLabel>(panel, "exportStatus").text(),
            "已导出 2 个文件，8,000 条样本");
  EXPECT_TRUE(button.isEnabled());
}

// Stopped at once, the export keeps only whole files and no hidden
// temporary one.
TEST_F(ExportPanelTest, ACancelledExportLeavesNoHalfFile) {
  ExportPanel panel(test::reads(), model->dataFolder(), {});
  ASSERT_TRUE(runToEnd(panel, [&] {
    panel.start(QString::fromStdString(out.path().string()));
    // A failure here leaves only the lambda, not the test.
    ASSERT_TRUE(panel.running());
    test::findWidget<QPushButton>(panel, "cancelExport").click();
  }));
  EXPECT_TRUE(test::findWidget<QLabel>(panel, "exportStatus").text().startsWith("已停止"));
  ASSERT_FALSE(panel.written().empty());
  const auto files = linesIn(panel.written());
  // How far the export came is left open: no file or one whole file will do, and with none the
  // loop below has nothing to check.
  EXPECT_LT(files.size(), 2u) << "the export ran to its end";
  for (const auto& [name, lines] : files) {
    EXPECT_NE(name.front(), '.') << name;
    EXPECT_EQ(lines, name == "quantity.heart_rate.csv" ? 6001 : 2001) << name;
  }
}

TEST_F(ExportPanelTest, TheDataFolderItselfIsRefused) {
  ExportPanel panel(test::reads(), model->dataFolder(), {});
  // The folder given lies below the data folder. No event loop runs before the checks, so the
  // refusal has to come within start itself.
  panel.start(QString::fromStdString((model->dataFolder() / "db").string()));
  EXPECT_FALSE(panel.running());
  EXPECT_TRUE(test::findWidget<QLabel>(panel, "exportStatus").text().startsWith("导出失败"));
  for (const auto& entry : std::filesystem::directory_iterator(model->dataFolder() / "db")) {
    EXPECT_EQ(entry.path().filename().string().find("数据导出"), std::string::npos);
  }
}

}  // namespace
}  // namespace dovra

/*
 * Checks what the data window shows when its store holds one type under two identifiers, nothing
 * at all, or batches whose trend cache cannot be built. A test fills its fixture first, then
 * builds and shows the window, and polls until the expected rows or page appear, because the reads
 * run on an executor and end after show returns. The fixture is declared before the window and so
 * outlives it, which matters as the window is built on the fixture's model.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <filesystem>
#include <functional>
#include <set>

#include "app/data/data_window.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/find_widget.h"
#include "tests/app/qt_wait.h"
#include "tests/support/files.h"

// The data window on data folders of their own: two spellings of one
// type, and none at all.

namespace dovra {
namespace {

using test::findWidget;
using test::instant;
using test::numberSample;

constexpr const char* kHeart = "quantity.heart_rate";
constexpr const char* kSteps = "quantity.step_count";

// Batches from "phone <first>" to "phone <last>", each received a minute
// after the one before.
void storePhones(test::DataFixture& fixture, int first, int last) {
  for (int k = first; k <= last; ++k) {
    const std::string number = std::to_string(k);
    // The number k keeps the batches apart: it goes into the batch id, the device, the sample's
    // uuid and the time of receipt. For k = 2 these are batchUuid(102), "phone 2", "p2" and two
    // minutes past the base instant, while sentAt is the same for each batch.
    SyncBatch batch{.batchId = test::batchUuid(100 + k),
                    .device = "phone " + number,
                    .sentAt = "2025-01-30T08:00:00Z"};
    batch.samples.push_back(numberSample("p" + number, kHeart, "2025-01-30T08:00:00Z",
                                         "2025-01-30T08:00:30Z", 60, "count/min"));
    fixture.store(batch, instant(2025, 1, 30, 8, 0, 0, 0) + std::chrono::minutes(k));
  }
}

// Two spellings of heart rate share the name 心率; each row says its own.
TEST(DataWindowTypes, TypesSharingANameAreToldApart) {
  test::DataFixture fixture;
  SyncBatch batch{
      .batchId = test::batchUuid(9), .device = "iPhone", .sentAt = "2025-01-30T08:00:00Z"};
  batch.samples = {
      numberSample("a", kHeart, "2025-01-30T08:00:00Z", "2025-01-30T08:00:30Z", 60, "count/min"),
      numberSample("b", "HKQuantityTypeIdentifierHeartRate", "2025-01-30T08:00:00Z",
                   "2025-01-30T08:00:30Z", 70, "count/min"),
      numberSample("c", kSteps, "2025-01-30T08:00:00Z", "2025-01-30T08:30:00Z", 70, "count")};
  fixture.store(batch, instant(2025, 1, 30, 8, 0, 0, 0));
  DataWindow window(test::reads(), *fixture.model, fixture.options());
  window.show();
  const QAbstractItemModel& types = *findWidget<QTableView>(window, "types").model();
  ASSERT_TRUE(test::processUntil([&] { return types.rowCount() == 3; }));
  // A set ignores the order of the rows but still catches equal names: two rows reading the same
  // would leave two entries for three rows, and the comparison would fail.
  std::set<QString> names;
  for (int row = 0; row < 3; ++row) names.insert(types.index(row, 0).data().toString());
  EXPECT_EQ(names, (std::set<QString>{"心率（quantity.heart_rate）",
                                      "心率（HKQuantityTypeIdentifierHeartRate）", "步数"}));
}

TEST(DataWindowEmpty, SaysHowToGetData) {
  test::DataFixture fixture;
  DataWindow window(test::reads(), *fixture.model, fixture.options());
  window.show();
  auto& pages = findWidget<QStackedWidget>(window, "trendPages");
  auto& empty = findWidget<QLabel>(window, "emptyState");
  // The label is itself a page of the stack, so comparing addresses tells whether it is the one
  // showing.
  ASSERT_TRUE(test::processUntil([&] { return pages.currentWidget() == &empty; }));
  EXPECT_EQ(empty.text(), "还没有数据：在 iPhone 上点「立即同步」");
  EXPECT_EQ(test::historyRows(window).rowCount(), 0);
}

// A cache folder that cannot hold the day cache: 趋势 names it and says
// why, instead of claiming that nothing is stored, and the history, which
// needs no cache, lists the batches.
TEST(DataWindowEmpty, SaysWhyTheTrendsCannotBeBuilt) {
  const struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
    const char* why;
  } cases[] = {
      {"a folder others may write in",
       [](const auto& at) {
         std::filesystem::create_directories(at);
         // Octal 0757 gives others the write bit and the group none. It is set explicitly because
         // the umask would normally strip that bit from a newly created directory.
         std::filesystem::permissions(at, std::filesystem::perms(0757));
       },
       "其他用户可以写入该文件夹"},
      {"a file in its place", [](const auto& at) { test::writeFile(at, "x"); },
       "该位置不是文件夹，或是符号链接"},
      {"a file where its parent belongs",
       [](const auto& at) { test::writeFile(at.parent_path(), "x"); },
       "无法创建该文件夹：文件系统出错"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::DataFixture fixture;
    storePhones(fixture, 1, 3);
    DataWindowOptions options = fixture.options();
    options.cacheFolder = fixture.cache.path() / "cache" / "dovra";
    // The obstacle must be in place before the window exists, since the window is what tries to
    // use the folder.
    c.make(options.cacheFolder);
    DataWindow window(test::pool(), *fixture.model, std::move(options));
    window.show();
    auto& pages = findWidget<QStackedWidget>(window, "trendPages");
    auto& empty = findWidget<QLabel>(window, "emptyState");
    ASSERT_TRUE(test::processUntil([&] { return pages.currentWidget() == &empty; }));
    // Both values go into a single arg call, so a percent sign followed by a digit in the path is
    // not taken for a place marker.
    EXPECT_EQ(empty.text(),
              QStringLiteral("无法建立趋势缓存：%1（%2）\n同步记录和已删除仍可查看。")
                  .arg(QString::fromStdString((fixture.cache.path() / "cache" / "dovra").string()),
                       QString::fromUtf8(c.why)));
    EXPECT_EQ(test::historyRows(window).rowCount(), 3);
  }
}

}  // namespace
}  // namespace dovra

#include "app/data/data_window.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <set>

#include "app/data/data_tables.h"
#include "app/data/deletions_tab.h"
#include "app/data/history_tab.h"
#include "app/data/trends_tab.h"
#include "app/state/texts.h"
#include "app/widgets/elided_label.h"
#include "app/widgets/phone_text.h"
#include "reading/time_text.h"
#include "tests/app/data/data_fixture.h"
#include "tests/app/find_widget.h"
#include "tests/app/qt_wait.h"

namespace dovra {
namespace {

using test::findWidget;
using test::instant;
using test::millis;
using test::numberSample;

const std::string kHostile = "\x1b[2J<b>x</b>";
const std::string kLong = "L" + std::string(4999, 'o');
constexpr const char* kHeart = "quantity.heart_rate";
constexpr const char* kSteps = "quantity.step_count";
constexpr const char* kSleep = "category.sleep_analysis";

// Two batches: one from "iPhone von Anna" with heart rates, steps from two
// sources, a night's sleep and three tombstones; one from a phone whose
// texts are hostile, with a heart rate, two odd types and a tombstone.
class DataWindowTest : public ::testing::Test, public test::DataFixture {
 protected:
  DataWindowTest() {
    SyncBatch first{.batchId = test::batchUuid(1),
                    .device = "iPhone von Anna",
                    .sentAt = "2025-01-30T08:00:00Z"};
    for (const auto& [hour, value] : {std::pair{"10", 58.0}, {"11", 72.0}, {"12", 130.0}}) {
      first.samples.push_back(numberSample(
          std::string("h") + hour, kHeart, std::string("2025-01-29T") + hour + ":00:00Z",
          std::string("2025-01-29T") + hour + ":00:30Z", value, "count/min"));
    }
    first.samples.push_back(numberSample("s1", kSteps, "2025-01-29T09:00:00Z",
                                         "2025-01-29T09:30:00Z", 1000, "count", "iPhone"));
    first.samples.push_back(numberSample("s2", kSteps, "2025-01-29T10:00:00Z",
                                         "2025-01-29T10:30:00Z", 500, "count", "iPhone"));
    first.samples.push_back(numberSample("s3", kSteps, "2025-01-29T09:30:00Z",
                                         "2025-01-29T10:00:00Z", 400, "count", "Watch"));
    first.samples.push_back({.uuid = "n1",
                             .type = kSleep,
                             .startAt = "2025-01-29T03:00:00Z",
                             .endAt = "2025-01-29T10:00:00Z",
                             .valueText = "asleep"});
    first.deleted = {
        {.uuid = "d1", .type = kSteps}, {.uuid = "d2", .type = kSteps}, {.uuid = "d3"}};
    store(first, instant(2025, 1, 30, 8, 0, 0, 0));

    SyncBatch second{
        .batchId = test::batchUuid(2), .device = kHostile, .sentAt = "2025-01-31T09:00:00Z"};
    second.samples.push_back(numberSample("h13", kHeart, "2025-01-30T12:00:00Z",
                                          "2025-01-30T12:00:30Z", 80, "count/min"));
    second.samples.push_back(numberSample("x1", kHostile, "2025-01-30T12:00:00Z",
                                          "2025-01-30T12:00:30Z", 1, "<i>u</i>"));
    second.samples.push_back(
        numberSample("x2", kLong, "2025-01-30T12:00:00Z", "2025-01-30T12:00:30Z", 2, "count"));
    second.deleted = {{.uuid = "d4" + kHostile, .type = kHostile}};
    store(second, instant(2025, 1, 31, 9, 0, 0, 0));
  }

  // The window once it shows what the folder holds, the chart included.
  std::unique_ptr<DataWindow> open(FolderChooser choose = {}) {
    auto window = std::make_unique<DataWindow>(test::reads(), *model, options(std::move(choose)));
    EXPECT_TRUE(showSettled(*window));
    return window;
  }

  // Chooses the phone `device` in the picker, as a click would, and waits
  // for the tabs to show it.
  static bool choosePhone(DataWindow& window, const std::string& device) {
    QComboBox& picker = window.phonePicker();
    for (int i = 1; i < picker.count(); ++i) {
      if (!picker.itemText(i).startsWith(phoneName(device) + QStringLiteral(" · "))) continue;
      picker.setCurrentIndex(i);
      return settle(window, [&] { Q_EMIT picker.activated(i); });
    }
    return false;
  }

  // Chooses type `row` of the list and waits for its chart.
  static bool choose(DataWindow& window, QTableView& types, int row) {
    return types.currentIndex().row() == row ||
           settle(window, [&] { types.setCurrentIndex(types.model()->index(row, 0)); });
  }

  static int rowOf(QTableWidget& table, int column, const QString& text) {
    for (int row = 0; row < table.rowCount(); ++row) {
      if (table.item(row, column) && table.item(row, column)->text() == text) return row;
    }
    return -1;
  }
  static QString cell(QTableWidget& table, int row, int column) {
    return table.item(row, column) ? table.item(row, column)->text() : QString();
  }
  static QString cell(const QAbstractItemModel& rows, int row, int column) {
    return test::cellText(rows, row, column);
  }
  // The type list is a view over a model of its own.
  static int rowOf(QTableView& table, int column, const QString& text) {
    for (int row = 0; row < table.model()->rowCount(); ++row) {
      if (cell(table, row, column) == text) return row;
    }
    return -1;
  }
  static QString cell(QTableView& table, int row, int column) {
    return table.model()->index(row, column).data().toString();
  }
};

TEST_F(DataWindowTest, EachTabShowsWhatTheDatabaseHolds) {
  auto window = open();
  EXPECT_EQ(window->windowTitle(), "数据");

  auto& types = findWidget<QTableView>(*window, "types");
  ASSERT_EQ(types.model()->rowCount(), 5);
  const struct {
    QString name;
    const char* count;
    std::optional<std::int64_t> last;
  } rows[] = {
      {"心率", "4", millis(instant(2025, 1, 30, 12, 0, 0, 0))},
      {"步数", "3", millis(instant(2025, 1, 29, 10, 0, 0, 0))},
      {"睡眠", "1", millis(instant(2025, 1, 29, 3, 0, 0, 0))},
  };
  for (const auto& expected : rows) {
    SCOPED_TRACE(expected.name.toStdString());
    const int row = rowOf(types, 0, expected.name);
    ASSERT_GE(row, 0);
    EXPECT_EQ(cell(types, row, 1), expected.count);
    EXPECT_EQ(cell(types, row, 2), localTime(*expected.last));
  }

  auto& batches = test::historyRows(*window);
  ASSERT_EQ(batches.rowCount(), 2);
  EXPECT_EQ(cell(batches, 0, 0), localTime(millis(instant(2025, 1, 31, 9, 0, 0, 0))));
  EXPECT_EQ(cell(batches, 0, 1), phoneText(kHostile));
  EXPECT_EQ(cell(batches, 0, 2), "3");
  EXPECT_EQ(cell(batches, 0, 3), "1");
  EXPECT_EQ(cell(batches, 1, 1), "iPhone von Anna");
  EXPECT_EQ(cell(batches, 1, 2), "7");
  EXPECT_EQ(cell(batches, 1, 3), "3");
  for (int row = 0; row < 2; ++row) {
    EXPECT_TRUE(cell(batches, row, 4).endsWith("B")) << cell(batches, row, 4).toStdString();
  }

  auto& diary = findWidget<QTableWidget>(*window, "diary");
  ASSERT_EQ(diary.rowCount(), static_cast<int>(kOutcomes));
  EXPECT_GE(rowOf(diary, 0, "连接超时"), 0);
  EXPECT_EQ(cell(diary, rowOf(diary, 0, "批次已存储"), 1), "0") << "no batch came over the network";

  auto& byType = findWidget<QTableWidget>(*window, "tombstonesByType");
  ASSERT_EQ(byType.rowCount(), 3);
  EXPECT_EQ(cell(byType, 0, 0), "步数") << "most first, by the name the trends tab gives it";
  EXPECT_EQ(cell(byType, 0, 1), "2");
  EXPECT_GE(rowOf(byType, 0, "（未注明类型）"), 0);
  EXPECT_GE(rowOf(byType, 0, phoneText(kHostile)), 0);
  auto& newest = findWidget<QTableWidget>(*window, "newestDeletions");
  ASSERT_EQ(newest.rowCount(), 4);
  EXPECT_GE(rowOf(newest, 0, phoneText("d4" + kHostile)), 0);

  // Two phones: the picker names each as phone text, escaped.
  QComboBox& picker = window->phonePicker();
  ASSERT_EQ(picker.count(), 3);
  EXPECT_TRUE(picker.itemText(1).startsWith("\\x1B[2J<b>x</b> · 最后同步 "))
      << picker.itemText(1).toStdString();
  EXPECT_TRUE(picker.itemText(2).startsWith("iPhone von Anna · 最后同步 "));
}

// Each type is read with its own aggregate into the bucket of its samples'
// day, and charted up to the day of its last sample (2025-01-30 for heart
// rates, 2025-01-29 otherwise); one phone's chart by the rules of one
// person's data. How the chart draws them is the chart's own test.
TEST_F(DataWindowTest, TheChartShowsTheChosenTypeOnItsDates) {
  auto window = open();
  ASSERT_TRUE(choosePhone(*window, "iPhone von Anna"));
  auto& types = findWidget<QTableView>(*window, "types");
  const Millis day = timetext::dayStart(millis(instant(2025, 1, 29, 10, 0, 0, 0)));
  const struct {
    QString name;
    Aggregate how;
    double value, low, high;  // low and high only for ranges
    std::vector<QString> told;
  } cases[] = {
      {"步数", Aggregate::sum, 1500, 0, 0, {"1500 步", "iPhone 1500", "Watch 400"}},
      {"心率", Aggregate::range, 260.0 / 3, 58, 130, {"平均 86.7", "最低 58", "最高 130 次/分"}},
      {"睡眠", Aggregate::duration, 7 * 3600 * 1000, 0, 0, {"7 小时"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.toStdString());
    const int row = rowOf(types, 0, c.name);
    ASSERT_GE(row, 0);
    ASSERT_TRUE(choose(*window, types, row));
    TrendChart& chart = window->trends().chart();
    EXPECT_EQ(chart.data().how, c.how);
    const Bucket* bucket = chart.bucketAt(day + 1);
    ASSERT_NE(bucket, nullptr);
    EXPECT_EQ(bucket->start, day);
    EXPECT_NEAR(bucket->value, c.value, 1e-9);
    if (c.how == Aggregate::range) {
      EXPECT_EQ(bucket->min, c.low);
      EXPECT_EQ(bucket->max, c.high);
    }
    const QString text =
        bucketText(*bucket, chart.data().how, chart.data().unit, Grain::day, chart.data().type);
    for (const QString& part : c.told) EXPECT_TRUE(text.contains(part)) << text.toStdString();
    const Millis last = *window->trends().chosen()->lastStart;
    EXPECT_EQ(chart.data().to, timetext::nextDayStart(timetext::dayStart(last)));
  }
}

TEST_F(DataWindowTest, TheSpansSetTheDaysOnTheAxis) {
  auto window = open();
  for (const int days : {7, 30, 90, 365}) {
    SCOPED_TRACE(days);
    auto& span = findWidget<QPushButton>(*window, ("span" + std::to_string(days)).c_str());
    if (!span.isChecked()) {
      ASSERT_TRUE(settle(*window, [&] { span.click(); }));
    }
    const ChartData& data = window->trends().chart().data();
    EXPECT_EQ(data.to,
              timetext::nextDayStart(timetext::dayStart(*window->trends().chosen()->lastStart)));
    // Whole local days: within an hour of `days` times 24 hours.
    EXPECT_NEAR(static_cast<double>(data.to - data.from), days * 24.0 * 3600 * 1000, 3600 * 1000);
    EXPECT_LE(data.buckets.size(), 400u);
  }
  // 全部: from the first to the last day with a heart rate.
  auto& types = findWidget<QTableView>(*window, "types");
  const int heart = rowOf(types, 0, "心率");
  ASSERT_TRUE(choose(*window, types, heart));
  auto& all = findWidget<QPushButton>(*window, "span0");
  ASSERT_TRUE(settle(*window, [&] { all.click(); }));
  const ChartData& data = window->trends().chart().data();
  EXPECT_EQ(data.from, timetext::dayStart(millis(instant(2025, 1, 29, 10, 0, 0, 0))));
  EXPECT_EQ(data.to,
            timetext::nextDayStart(timetext::dayStart(millis(instant(2025, 1, 30, 12, 0, 0, 0)))));
  // Of every phone, each phone's own day: no average across two people.
  EXPECT_TRUE(data.buckets.empty());
  ASSERT_EQ(data.phones.size(), 2u);
  EXPECT_EQ(data.phones[0].buckets.size(), 1u);
  EXPECT_EQ(data.phones[1].buckets.size(), 1u);
}

// The phone's texts are data: escaped, never markup, and cut short.
TEST_F(DataWindowTest, HostileAndLongTypeTextsStayPlainAndElided) {
  auto window = open();
  auto& types = findWidget<QTableView>(*window, "types");
  const int hostile = rowOf(types, 0, phoneText(kHostile));
  ASSERT_GE(hostile, 0) << "the type is listed escaped";
  EXPECT_TRUE(cell(types, hostile, 0).startsWith("\\x1B[2J<b>"));
  ASSERT_TRUE(choose(*window, types, hostile));
  auto& title = findWidget<ElidedLabel>(*window, "chartTitle");
  EXPECT_EQ(title.textFormat(), Qt::PlainText);
  EXPECT_EQ(title.text(), phoneText(kHostile));
  // The chart draws its axis titles as rich text; the phone's unit is escaped for it.
  const QList<QAbstractAxis*> values = window->trends().chart().chart()->axes(Qt::Vertical);
  ASSERT_EQ(values.size(), 1);
  EXPECT_EQ(values.first()->titleText(), "&lt;i&gt;u&lt;/i&gt;");

  int longRow = -1;
  for (int row = 0; row < types.model()->rowCount(); ++row) {
    if (cell(types, row, 0).startsWith("Looo")) longRow = row;
  }
  ASSERT_GE(longRow, 0);
  EXPECT_EQ(cell(types, longRow, 0).size(), kShownCharacters);
  EXPECT_TRUE(cell(types, longRow, 0).endsWith(u'…'));
  ASSERT_TRUE(choose(*window, types, longRow));
  // Cut to the room the title has, beside the span buttons.
  EXPECT_TRUE(title.text().endsWith(u'…')) << title.text().toStdString();
  EXPECT_LE(title.fontMetrics().horizontalAdvance(title.text()), title.width());
  EXPECT_LT(title.geometry().right(), findWidget<QWidget>(*window, "span7").geometry().left());
  EXPECT_EQ(types.width(), TrendsTab::kListWidth) << "the list keeps its width";
  EXPECT_LE(window->width(), 1120) << "the window did not grow to the text";

  // No label anywhere takes the phone's markup as markup.
  for (QLabel* label : window->findChildren<QLabel*>()) {
    if (label->text().contains(u'<')) {
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
}

TEST_F(DataWindowTest, AStoredBatchIsShownAfterTheNextRefresh) {
  auto window = open();
  SyncBatch third{
      .batchId = test::batchUuid(3), .device = "iPad", .sentAt = "2025-01-31T10:00:00Z"};
  third.samples.push_back(
      numberSample("h14", kHeart, "2025-01-31T10:00:00Z", "2025-01-31T10:00:30Z", 90, "count/min"));
  store(third, instant(2025, 1, 31, 10, 0, 0, 0));
  ASSERT_TRUE(settle(*window, [&] { window->dataChanged(); }));
  auto& batches = test::historyRows(*window);
  ASSERT_EQ(batches.rowCount(), 3);
  EXPECT_EQ(cell(batches, 0, 1), "iPad");
  auto& types = findWidget<QTableView>(*window, "types");
  EXPECT_EQ(cell(types, rowOf(types, 0, "心率"), 1), "5");
}

// A burst of stored batches brings one refresh, not one per batch.
TEST_F(DataWindowTest, RefreshesComeAtMostOncePerInterval) {
  auto window = open();
  int refreshes = 0;
  QObject::connect(window.get(), &DataWindow::refreshed, [&] { ++refreshes; });
  for (int k = 0; k < 10; ++k) window->dataChanged();
  ASSERT_TRUE(test::processUntil([&] { return refreshes > 0; }));
  // Several intervals (of 50 ms here) pass without another.
  test::processUntil([] { return false; }, std::chrono::milliseconds(400));
  EXPECT_EQ(refreshes, 1);
}

// The connection table follows the receiver's diary as it reports.
TEST_F(DataWindowTest, TheDiaryTableFollowsTheReceiver) {
  auto window = open();
  DiarySnapshot diary;
  auto& timedOut = diary.outcomes[static_cast<std::size_t>(Outcome::timedOut)];
  timedOut.count = 3;
  timedOut.last = instant(2025, 1, 31, 9, 30, 0, 0);
  timedOut.peer = "192.168.1.9";
  auto& failed = diary.outcomes[static_cast<std::size_t>(Outcome::writeFailed)];
  failed.count = 1;
  failed.reason = DovraError::Reason::diskFull;
  model->receiver()->diary(diary);
  auto& table = findWidget<QTableWidget>(*window, "diary");
  const int row = rowOf(table, 0, "连接超时");
  ASSERT_GE(row, 0);
  ASSERT_TRUE(test::processUntil([&] { return cell(table, row, 1) == "3"; }));
  EXPECT_EQ(cell(table, row, 2), localTime(millis(instant(2025, 1, 31, 9, 30, 0, 0))));
  EXPECT_EQ(cell(table, row, 3), "192.168.1.9");
  EXPECT_GE(rowOf(table, 0, "写入失败（磁盘已满）"), 0);
}

// Windows destroyed at every stage of their first queries; their answers
// find nothing, and the next window still gets its own.
TEST_F(DataWindowTest, AWindowGoneMidQueryIsLeftAlone) {
  for (const int wait : {0, 1, 5, 20}) {
    SCOPED_TRACE(wait);
    auto window = std::make_unique<DataWindow>(test::reads(), *model, options());
    window->show();
    test::processUntil([] { return false; }, std::chrono::milliseconds(wait));
    window.reset();
    QCoreApplication::processEvents();
  }
  auto window = open();
  EXPECT_EQ(test::historyRows(*window).rowCount(), 2);
}

}  // namespace
}  // namespace dovra

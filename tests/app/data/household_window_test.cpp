// The data window of a household: two people's phones on the same days.
// Every phone's chart adds the phones' sums and draws heart rate and sleep
// per phone; one phone's tabs show only that phone. With one phone the
// window shows no picker.
//
// DOVRA_SCREENSHOT=FILE saves the window with both phones' heart rates as
// a PNG (the README's picture).

#include <gtest/gtest.h>

#include <QAreaSeries>
#include <QComboBox>
#include <QLegend>
#include <QLineSeries>
#include <QTableWidget>
#include <cstdlib>

#include "app/data/history_tab.h"
#include "app/data/trends_tab.h"
#include "app/state/texts.h"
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

constexpr const char* kSteps = "HKQuantityTypeIdentifierStepCount";
constexpr const char* kHeart = "HKQuantityTypeIdentifierHeartRate";
constexpr const char* kSleep = "HKCategoryTypeIdentifierSleepAnalysis";
constexpr const char* kMass = "HKQuantityTypeIdentifierBodyMass";
const std::string kAlice = "Alice's iPhone";
const std::string kBob = "Bob's iPhone";

// What one person's phone sends each day. The tag starts the uuids of that person's samples, so it
// must differ between people; watchSteps of 0 means no watch, and no weighing either.
struct Person {
  std::string device, tag;
  double phoneSteps, watchSteps, heart;
};

const Person kAlicesDay{kAlice, "a", 1200, 1000, 60};
const Person kBobsDay{kBob, "b", 9600, 0, 95};

class HouseholdWindowTest : public ::testing::Test, public test::DataFixture {
 protected:
  // A week of both; Alice also weighs herself; Bob's last batch deletes one
  // of Alice's heart rates.
  void fill(bool bobToo = true) {
    // Seven days, one batch per person and day. Bob's arrive an hour after Alice's, which settles
    // the order of the picker: Bob at 1, Alice at 2. Alice's batch of the 29th is stored before
    // Bob's of the 30th, which deletes a sample of it.
    for (int d = 24; d <= 30; ++d) {
      store(day(kAlicesDay, d), instant(2025, 1, d, 20, 0, 0, 0));
      if (bobToo) store(day(kBobsDay, d), instant(2025, 1, d, 21, 0, 0, 0));
    }
  }

  // One person's batch for day d of January. The date is put together without padding, so d needs
  // two digits.
  SyncBatch day(const Person& who, int d) {
    const std::string date = "2025-01-" + std::to_string(d);
    const std::string id = who.tag + std::to_string(d);
    // The day and the person make the number unique: the 28th gives 281 for Alice and 282 for Bob.
    SyncBatch batch{.batchId = test::batchUuid(d * 10 + (who.tag == "a" ? 1 : 2)),
                    .device = who.device,
                    .sentAt = date + "T20:00:00Z"};
    const auto at = [&](const char* time) { return date + "T" + time + "Z"; };
    // The step source is the device name up to its apostrophe, "Alice" or "Bob", so that Alice's
    // phone and her watch count as two sources. The heart rates are picked for their mean: on the
    // 28th, 28 % 3 = 1 gives Alice 59 and 62. The nights last 6 hours for her and 4 for Bob.
    batch.samples = {
        numberSample(id + "s1", kSteps, at("10:00:00"), at("10:30:00"), who.phoneSteps, "count",
                     who.device.substr(0, who.device.find('\''))),
        numberSample(id + "h1", kHeart, at("09:00:00"), at("09:00:00"), who.heart - 2 + d % 3,
                     "count/min"),
        numberSample(id + "h2", kHeart, at("15:00:00"), at("15:00:00"), who.heart + 2, "count/min"),
        {.uuid = id + "z1",
         .type = kSleep,
         .startAt = at("01:00:00"),
         .endAt = at(who.tag == "a" ? "07:00:00" : "05:00:00"),
         .valueText = "asleep"},
    };
    // True for Alice alone. The body mass sent here is the one type that Bob's phone lacks, which
    // the counts of listed types rely on.
    if (who.watchSteps > 0) {
      batch.samples.push_back(numberSample(id + "w1", kSteps, at("11:00:00"), at("11:30:00"),
                                           who.watchSteps, "count", "Alice Watch"));
      batch.samples.push_back(
          numberSample(id + "m1", kMass, at("07:00:00"), at("07:00:00"), 58, "kg"));
    }
    // The uuid is that of Alice's morning heart rate on the 29th, while the batch comes from Bob's
    // phone: a deletion belongs to the phone that sent it, not to the one that sent the sample.
    if (who.tag == "b" && d == 30) batch.deleted = {{.uuid = "a29h1", .type = kHeart}};
    return batch;
  }

  std::unique_ptr<DataWindow> open() {
    auto window = std::make_unique<DataWindow>(test::reads(), *model, options());
    window->resize(1120, 720);
    EXPECT_TRUE(showSettled(*window));
    return window;
  }

  // Selects the type listed under that name and waits for the window to settle; false if no row
  // has the name or the wait fails.
  static bool chooseType(DataWindow& window, const QString& name) {
    auto& types = findWidget<QTableView>(window, "types");
    const QAbstractItemModel& listed = *types.model();
    for (int row = 0; row < listed.rowCount(); ++row) {
      if (listed.index(row, 0).data().toString() != name) continue;
      // Selecting the current row again changes nothing and sets off no signal, so that case
      // succeeds at once, without a wait.
      return types.currentIndex().row() == row ||
             settle(window, [&] { types.setCurrentIndex(listed.index(row, 0)); });
    }
    return false;
  }

  static bool choosePhone(DataWindow& window, int index) {
    QComboBox& picker = window.phonePicker();
    picker.setCurrentIndex(index);
    // Setting the index from code does not emit activated, which Qt keeps for a user's choice, so
    // the signal is sent by hand, within the wait for what it sets off.
    return settle(window, [&] { Q_EMIT picker.activated(index); });
  }
};

TEST_F(HouseholdWindowTest, WithOnePhoneThereIsNoPicker) {
  fill(false);
  auto window = open();
  EXPECT_FALSE(window->phonePicker().isVisible());
  EXPECT_FALSE(findWidget<QComboBox>(*window, "exportPhone").isVisible());
  ASSERT_TRUE(chooseType(*window, "心率"));
  const ChartData& data = window->trends().chart().data();
  // No split by phone with a single one, though the chart still has a bucket for each of the seven
  // days.
  EXPECT_TRUE(data.phones.empty());
  EXPECT_EQ(data.buckets.size(), 7u);
}

TEST_F(HouseholdWindowTest, EveryPhoneAddsSumsAndDrawsEachPersonApart) {
  fill();
  auto window = open();
  QComboBox& picker = window->phonePicker();
  ASSERT_TRUE(picker.isVisible());
  ASSERT_EQ(picker.count(), 3);
  EXPECT_EQ(picker.itemText(0), QString::fromUtf8(kAllPhones));
  // Newest sync first: Bob's came an hour after Alice's.
  EXPECT_TRUE(picker.itemText(1).startsWith(QString::fromStdString(kBob) + " · 最后同步 "));
  EXPECT_TRUE(picker.itemText(2).startsWith(QString::fromStdString(kAlice) + " · 最后同步 "));
  EXPECT_EQ(findWidget<QComboBox>(*window, "exportPhone").count(), 3);

  // The 28th is not the day whose heart rate Bob's last batch deletes, so both of Alice's readings
  // count. One millisecond is added below to ask for a moment inside the day, not on its edge.
  const Millis day = timetext::dayStart(millis(instant(2025, 1, 28, 12, 0, 0, 0)));
  ASSERT_TRUE(chooseType(*window, "步数"));
  {
    const ChartData& data = window->trends().chart().data();
    const Bucket* bucket = window->trends().chart().bucketAt(day + 1);
    ASSERT_NE(bucket, nullptr);
    // Each phone's largest source, added: 1200 + 9600, not 9600 alone.
    EXPECT_DOUBLE_EQ(bucket->value, 10800);
    const QString told =
        bucketText(*bucket, data.how, data.unit, data.grain, data.type, data.sourcesArePhones);
    // The text still tells the two phones apart, although the bar has a single height for both.
    EXPECT_TRUE(told.contains("Alice's iPhone 1200")) << told.toStdString();
    EXPECT_TRUE(told.contains("Bob's iPhone 9600")) << told.toStdString();
  }
  ASSERT_TRUE(chooseType(*window, "心率"));
  {
    const QList<QAbstractSeries*> drawn = window->trends().chart().chart()->series();
    ASSERT_EQ(drawn.size(), 2);
    for (QAbstractSeries* series : drawn) EXPECT_NE(qobject_cast<QLineSeries*>(series), nullptr);
    // The lines come with Alice first, unlike the picker, where Bob leads. Qt Charts reads series
    // names as HTML, hence the escaped form.
    EXPECT_EQ(drawn[0]->name(), QString::fromStdString(kAlice).toHtmlEscaped());
    EXPECT_EQ(drawn[1]->name(), QString::fromStdString(kBob).toHtmlEscaped());
    EXPECT_TRUE(window->trends().chart().chart()->legend()->isVisible());
    const QString told = phonesText(window->trends().chart().data(), day + 1);
    // The mean of 59 and 62 is 60.5; Bob's 94 and 97 give 95.5.
    EXPECT_TRUE(told.contains("Alice's iPhone 平均 60.5")) << told.toStdString();
    EXPECT_TRUE(told.contains("Bob's iPhone 平均 95.5")) << told.toStdString();
  }
  if (const char* file = std::getenv("DOVRA_SCREENSHOT")) {
    // The condition never holds, so the event loop runs for the full 300 milliseconds before the
    // picture is taken. This has to stay ahead of the choice of sleep below, or the picture would
    // show the bars.
    test::processUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(window->grab().save(QString::fromUtf8(file), "PNG"));
  }
  ASSERT_TRUE(chooseType(*window, "睡眠"));
  const QList<QAbstractSeries*> bars = window->trends().chart().chart()->series();
  ASSERT_EQ(bars.size(), 2);
  const auto* alice = qobject_cast<QAreaSeries*>(bars[0]);
  const auto* bob = qobject_cast<QAreaSeries*>(bars[1]);
  ASSERT_TRUE(alice && bob);
  // Side by side within the day, each as high as its own night.
  const QList<QPointF> a = alice->upperSeries()->points(), b = bob->upperSeries()->points();
  // Points 1 and 2 are taken as the top left and top right of the first bar, so Alice's bar must
  // end before Bob's begins.
  ASSERT_GE(a.size(), 4);
  ASSERT_GE(b.size(), 4);
  EXPECT_LE(a[2].x(), b[1].x());
  // The height is in hours: 01:00 to 07:00 is 6 for Alice, 01:00 to 05:00 is 4 for Bob.
  EXPECT_NEAR(a[1].y(), 6, 1e-9);
  EXPECT_NEAR(b[1].y(), 4, 1e-9);
}

// The diary of this run gives each phone's last batch, time and address.
TEST_F(HouseholdWindowTest, TheDiaryGivesEachPhonesLastBatch) {
  fill();
  auto window = open();
  auto& diary = findWidget<QTableWidget>(*window, "diary");
  // The table may already have rows of its own; the phones' rows are looked for after them.
  const int outcomes = diary.rowCount();
  DiarySnapshot snapshot;
  const WallTime at = instant(2025, 1, 31, 8, 0, 0, 0);
  snapshot.phones = {{kAlice, {at, "192.168.1.7"}}, {kBob, {at + std::chrono::hours(1), ""}}};
  model->receiver()->diary(snapshot);
  ASSERT_TRUE(test::processUntil([&] { return diary.rowCount() == outcomes + 2; }));
  EXPECT_EQ(diary.item(outcomes, 0)->text(), phoneBatchText(kAlice));
  EXPECT_EQ(diary.item(outcomes, 3)->text(), "192.168.1.7");
  EXPECT_EQ(diary.item(outcomes + 1, 0)->text(), phoneBatchText(kBob));
  // Bob's address was left empty in the snapshot, and the cell shows a dash for it.
  EXPECT_EQ(diary.item(outcomes + 1, 3)->text(), "—");
}

TEST_F(HouseholdWindowTest, OnePhoneShowsOnlyWhatThatPhoneSent) {
  fill();
  auto window = open();
  ASSERT_TRUE(choosePhone(*window, 1));  // Bob
  EXPECT_EQ(window->phone(), kBob);
  // Steps, heart rate and sleep.
  EXPECT_EQ(findWidget<QTableView>(*window, "types").model()->rowCount(), 3);  // no body mass
  auto& history = test::historyRows(*window);
  EXPECT_EQ(history.rowCount(), 7);
  // The newest of Bob's batches, of the 30th, carries the one deletion. The same table is looked
  // at again once Alice is chosen, whose newest batch deletes nothing.
  auto& deleted = findWidget<QTableWidget>(*window, "newestDeletions");
  EXPECT_EQ(deleted.rowCount(), 1);
  ASSERT_TRUE(chooseType(*window, "步数"));
  const Bucket* bucket = window->trends().chart().bucketAt(
      timetext::dayStart(millis(instant(2025, 1, 28, 12, 0, 0, 0))) + 1);
  ASSERT_NE(bucket, nullptr);
  EXPECT_DOUBLE_EQ(bucket->value, 9600);

  ASSERT_TRUE(choosePhone(*window, 2));  // Alice: her largest source, as for one person
  EXPECT_EQ(findWidget<QTableView>(*window, "types").model()->rowCount(), 4);
  EXPECT_EQ(deleted.rowCount(), 0);
  ASSERT_TRUE(chooseType(*window, "步数"));
  // Looked up again, since the chart now holds Alice's data and not Bob's.
  bucket = window->trends().chart().bucketAt(
      timetext::dayStart(millis(instant(2025, 1, 28, 12, 0, 0, 0))) + 1);
  ASSERT_NE(bucket, nullptr);
  // The phone's 1200 beat the watch's 1000 and are not added to them, which would give 2200. Both
  // stay listed as sources.
  EXPECT_DOUBLE_EQ(bucket->value, 1200);
  ASSERT_EQ(bucket->sources.size(), 2u);
  EXPECT_EQ(bucket->sources[1].first, "Alice Watch");
}

}  // namespace
}  // namespace dovra

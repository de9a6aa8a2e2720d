#include "app/state/texts.h"

#include <gtest/gtest.h>

#include <set>

namespace dovra {
namespace {

using namespace std::chrono_literals;
using Reason = DovraError::Reason;

// The tooltip cases count from here, so t0 + 5h is expected to print as "t+5h".
const WallTime t0 = WallTime{} + 1000h;

// Hours past t0, so that the expected texts read plainly.
QString hours(WallTime time) {
  // duration_cast drops any part of an hour, so use whole hours in the cases to keep two times
  // distinguishable.
  return QStringLiteral("t+%1h").arg(
      std::chrono::duration_cast<std::chrono::hours>(time - t0).count());
}

// Returns a reference into the diary, so assigning to the result changes the snapshot itself.
OutcomeEntry& entry(DiarySnapshot& diary, Outcome outcome) {
  return diary.outcomes[static_cast<std::size_t>(outcome)];
}

TEST(ReasonText, EveryReasonHasWordsOfItsOwn) {
  // The list is kept by hand: a reason added to the enum is not tested until it is added here too.
  const Reason reasons[] = {
      Reason::notJson,          Reason::wrongSchema, Reason::badBatchId,
      Reason::conflictingBytes, Reason::locked,      Reason::diskFull,
      Reason::notWritable,      Reason::damaged,     Reason::interruptedWrite,
      Reason::otherDatabase,    Reason::otherFiles,  Reason::unusableKey,
  };
  std::set<QString> seen;
  for (Reason reason : reasons) {
    SCOPED_TRACE(describe(reason));
    const QString text = reasonText(reason);
    // This is the fallback wording, so a listed reason that has no text of its own fails here.
    EXPECT_NE(text, QStringLiteral("未知原因"));
    // insert reports false in its second member when the text is already in the set, which catches
    // duplicates without comparing pairs.
    EXPECT_TRUE(seen.insert(text).second) << "two reasons read alike: " << text.toStdString();
  }
  EXPECT_EQ(reasonText(Reason::diskFull), "磁盘已满");
  EXPECT_EQ(reasonText(Reason::notWritable), "文件夹不可写");
  EXPECT_EQ(reasonText(Reason::locked), "数据库被占用");
  EXPECT_EQ(writeFailedText(Reason::diskFull), "数据写入失败：磁盘已满。");
  // Without a reason the colon goes too, leaving a complete sentence.
  EXPECT_EQ(writeFailedText(std::nullopt), "数据写入失败。");
}

TEST(OutcomeText, EveryFailureHasWordsAndSuccessesNone) {
  for (std::size_t i = 0; i < kOutcomes; ++i) {
    // The cast relies on the outcomes being numbered from 0 to kOutcomes - 1 without gaps, as the
    // diary's array index does.
    const auto outcome = static_cast<Outcome>(i);
    const bool success = outcome == Outcome::stored || outcome == Outcome::alreadyStored ||
                         outcome == Outcome::probe;
    EXPECT_EQ(outcomeText(outcome).isEmpty(), success) << i;
  }
}

// The data window lists every outcome, so each needs a name, and no two may
// read alike; the failures keep the words the tooltip uses.
TEST(DiaryText, EveryOutcomeHasANameOfItsOwn) {
  std::set<QString> seen;
  for (std::size_t i = 0; i < kOutcomes; ++i) {
    const auto outcome = static_cast<Outcome>(i);
    const QString text = diaryText(outcome);
    EXPECT_FALSE(text.isEmpty()) << i;
    EXPECT_TRUE(seen.insert(text).second) << "two outcomes read alike: " << text.toStdString();
    // An empty outcome text marks a success, which has no failure wording to match. Its diary name
    // must still be non-empty and unique.
    if (!outcomeText(outcome).isEmpty()) {
      EXPECT_EQ(text, outcomeText(outcome)) << i;
    }
  }
}

TEST(Tooltip, GivesTheLastBatchTheLastFailureAndTheStandingAlerts) {
  DiarySnapshot stored;
  // The fields are count, time, peer address and reason.
  entry(stored, Outcome::stored) = {3, t0 + 5h, "192.168.1.7", std::nullopt};

  DiarySnapshot failed = stored;
  // This failure is an hour older than the next one, so the tooltip must show only the write
  // failure at t+7h. Picking the first failure found would be caught.
  entry(failed, Outcome::unknownKey) = {1, t0 + 6h, "192.168.1.9", std::nullopt};
  entry(failed, Outcome::writeFailed) = {2, t0 + 7h, "192.168.1.7", Reason::diskFull};

  const struct {
    const char* name;
    std::optional<WallTime> last;
    DiarySnapshot diary;
    QStringList alerts;
    QString tooltip;
  } cases[] = {
      {"nothing ever", std::nullopt, {}, {}, "Tavrin · 尚未收到数据"},
      {"only from the database, before this run", t0, {}, {}, "Tavrin · 上次收到数据：t+0h"},
      {"stored in this run", t0 + 5h, stored, {}, "Tavrin · 上次收到数据：t+5h（192.168.1.7）"},
      {"the latest failure, with its reason and an alert",
       t0 + 5h,
       failed,
       {"数据写入失败：磁盘已满。"},
       "Tavrin · 上次收到数据：t+5h（192.168.1.7）\n"
       "上次失败：写入失败（磁盘已满） · t+7h · 192.168.1.7\n"
       "数据写入失败：磁盘已满。"},
  };
  // The time of the last batch comes from the separate argument and its address from the diary.
  // That is why the database-only case shows t+0h with no address in brackets.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tooltipText(c.last, c.diary, c.alerts, hours), c.tooltip);
  }
}

// Looks for fragments instead of the whole text: the cause, the path, the advice to move the file
// elsewhere, and the warning that every iPhone must scan the code again.
TEST(KeyFaultText, NamesTheFileAndTheRemedy) {
  const QString text = keyFaultText(KeyFault::trailingNewline, "/home/u/pair.key");
  EXPECT_TRUE(text.contains("末尾多了换行")) << text.toStdString();
  EXPECT_TRUE(text.contains("/home/u/pair.key"));
  EXPECT_TRUE(text.contains("移到别处"));
  EXPECT_TRUE(text.contains("所有 iPhone 都需重新扫码"));
}

}  // namespace
}  // namespace dovra

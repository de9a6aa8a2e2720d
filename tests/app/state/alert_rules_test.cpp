/*
 * Tests the rules that turn receipt times, local addresses and diary entries into alerts. Times
 * are fixed values passed in as arguments, so the tests neither sleep nor read the clock. Most
 * tests walk a table of named cases, and a trace with the case's name shows which row failed. The
 * diary cases are built by a helper that fills a snapshot from a list of outcomes and times.
 */
#include "app/state/alert_rules.h"

#include <gtest/gtest.h>

namespace dovra {
namespace {

using namespace std::chrono_literals;

// 365 days times 50 is 438000 hours past the epoch, so a case can step back 48 hours from here and
// still hold an ordinary positive time.
const WallTime t0 = WallTime{} + std::chrono::hours(24 * 365 * 50);

// Outcomes not listed keep their default entry. Listing one twice raises its count to 2 and keeps
// the time given last, even if that time is the earlier one, so list events in the order they
// happen.
DiarySnapshot with(std::initializer_list<std::pair<Outcome, WallTime>> events) {
  DiarySnapshot diary;
  for (const auto& [outcome, when] : events) {
    auto& entry = diary.outcomes[static_cast<std::size_t>(outcome)];
    ++entry.count;
    entry.last = when;
  }
  return diary;
}

// The limit is inclusive: 24h after the last batch is quiet, 24h less one second is not. With the
// clock set back, the elapsed time is -48h, which must count as not quiet rather than as a huge
// gap.
TEST(QuietPhone, OnlyAfterADayWithoutABatchAndNeverBeforeTheFirst) {
  const struct {
    const char* name;
    std::optional<WallTime> last;
    WallTime now;
    bool quiet;
  } cases[] = {
      {"never a batch", std::nullopt, t0 + 1000h, false},
      {"just now", t0, t0, false},
      {"a second short of a day", t0, t0 + 24h - 1s, false},
      {"exactly a day", t0, t0 + 24h, true},
      {"a week, across a suspend", t0, t0 + 7 * 24h, true},
      {"the clock set back", t0, t0 - 48h, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(quietPhone(c.last, c.now), c.quiet);
  }
}

TEST(QuietPhone, TheLatestReceiptIsTheLaterOfDatabaseAndDiary) {
  EXPECT_EQ(latestReceipt(std::nullopt, {}), std::nullopt);
  EXPECT_EQ(latestReceipt(t0, {}), t0);
  EXPECT_EQ(latestReceipt(t0, with({{Outcome::stored, t0 + 1h}})), t0 + 1h);
  EXPECT_EQ(latestReceipt(t0 + 2h, with({{Outcome::stored, t0 + 1h}})), t0 + 2h);
  // The diary alone holds an entry at t0 here, yet the result stays empty, because only a newly
  // stored batch counts as a receipt.
  EXPECT_EQ(latestReceipt(std::nullopt, with({{Outcome::alreadyStored, t0}})), std::nullopt)
      << "a batch stored before is no new receipt";
}

// Each phone is judged on its own; one silent for 30 days is left alone.
TEST(QuietPhone, EachPhoneThatStillSendsIsJudgedOnItsOwn) {
  // One shared "now" lets each phone's last receipt be written as an age, which puts the 24-hour
  // and 30-day limits exactly on a boundary.
  const WallTime now = WallTime{} + std::chrono::hours(500000);
  const std::map<std::string, WallTime> phones = {
      {"Alice", now - std::chrono::hours(30)},      {"Bob", now - std::chrono::hours(2)},
      {"", now - std::chrono::hours(24)},           {"old", now - std::chrono::hours(30 * 24)},
      {"older", now - std::chrono::hours(31 * 24)},
  };
  // Both limits are hit exactly: the phone at 24 hours is already quiet, and the one at 30 * 24
  // hours is already left out. The phone with an empty name is judged like the others.
  const std::vector<std::pair<std::string, WallTime>> quiet = {
      {"", now - std::chrono::hours(24)}, {"Alice", now - std::chrono::hours(30)}};
  EXPECT_EQ(quietPhones(phones, now), quiet);
  // The order is latest receipt first: 2, 24, then 30 hours ago. The map's own key order would put
  // the empty name first and "Bob" last.
  EXPECT_EQ(sendingPhones(phones, now), (std::vector<std::string>{"Bob", "", "Alice"}));
}

TEST(MovedAddress, NamesTheNewAddressOnlyWhenTheOldOneIsGone) {
  using List = std::vector<std::string>;
  const struct {
    const char* name;
    std::optional<std::string> last;
    List current;
    std::optional<std::string> moved;
  } cases[] = {
      {"before the first batch", std::nullopt, {"192.168.1.20"}, std::nullopt},
      {"unchanged", "192.168.1.20", {"192.168.1.20"}, std::nullopt},
      {"still among others", "192.168.1.20", {"10.0.0.5", "192.168.1.20"}, std::nullopt},
      {"changed", "192.168.1.20", {"192.168.1.37"}, "192.168.1.37"},
      {"changed, two to choose", "192.168.1.20", {"10.0.0.5", "192.168.1.37"}, "10.0.0.5"},
      {"no address at all", "192.168.1.20", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(movedAddress(c.last, c.current), c.moved);
  }
}

// The two causes clear on different events. A later probe or already stored batch ends the old-key
// alert, since either shows the current key in use. A failed write is ended only by a later stored
// batch: failing at t0 and seeing an already stored batch at t0 + 1s leaves it standing.
TEST(DiaryCauses, StandUntilTheCurrentKeyOrABatchIsStoredAgain) {
  const struct {
    const char* name;
    DiarySnapshot diary;
    bool previousKey;
    bool writeFailed;
  } cases[] = {
      {"nothing yet", {}, false, false},
      {"old key", with({{Outcome::previousKey, t0}}), true, false},
      {"old key, then a probe under the new one",
       with({{Outcome::previousKey, t0}, {Outcome::probe, t0 + 1s}}), false, false},
      {"a batch, then the old key", with({{Outcome::stored, t0}, {Outcome::previousKey, t0 + 1s}}),
       true, false},
      {"an unknown key", with({{Outcome::unknownKey, t0}}), false, false},
      {"write failed", with({{Outcome::writeFailed, t0}}), false, true},
      {"write failed, then stored", with({{Outcome::writeFailed, t0}, {Outcome::stored, t0 + 1s}}),
       false, false},
      {"write failed, then a probe", with({{Outcome::writeFailed, t0}, {Outcome::probe, t0 + 1s}}),
       false, true},
      {"write failed, then a batch already stored",
       with({{Outcome::writeFailed, t0}, {Outcome::alreadyStored, t0 + 1s}}), false, true},
      {"write failed, already stored, then stored",
       with({{Outcome::writeFailed, t0},
             {Outcome::alreadyStored, t0 + 1s},
             {Outcome::stored, t0 + 2s}}),
       false, false},
      {"old key, then a batch already stored",
       with({{Outcome::previousKey, t0}, {Outcome::alreadyStored, t0 + 1s}}), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(previousKeyStands(c.diary), c.previousKey);
    EXPECT_EQ(writeFailedStands(c.diary), c.writeFailed);
  }
}

}  // namespace
}  // namespace dovra

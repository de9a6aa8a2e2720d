#include "receiver/connection_diary.h"

#include <gtest/gtest.h>

namespace dovra {
namespace {

using namespace std::chrono_literals;
using Clock = DiaryPacer::Clock;

// The pacer's decisions over one timeline: a change after a quiet spell goes
// at once; changes within the interval wait for one ask, which delivers the
// latest state; an ask with nothing new delivers nothing.
TEST(DiaryPacer, DeliversAtOncePerIntervalAndTheLatestChangeLater) {
  const Clock::time_point t0{};
  DiaryPacer pacer;
  const struct {
    const char* step;
    Clock::duration at;
    bool isAsk;  // due(), else changed()
    bool deliver;
    std::optional<Clock::duration> askAfter;
  } steps[] = {
      {"first change", 0ms, false, true, std::nullopt},
      {"change inside the interval", 100ms, false, false, 200ms},
      {"another one, an ask already on its way", 250ms, false, false, std::nullopt},
      {"the ask delivers both", 300ms, true, true, std::nullopt},
      {"a change right after that delivery", 310ms, false, false, 290ms},
      {"the ask", 600ms, true, true, std::nullopt},
      {"a change after a quiet spell", 2000ms, false, true, std::nullopt},
      {"a stray ask with nothing new", 2100ms, true, false, std::nullopt},
      {"a change inside the interval again", 2200ms, false, false, 100ms},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    if (s.isAsk) {
      EXPECT_EQ(pacer.due(t0 + s.at), s.deliver);
      continue;
    }
    const DiaryPacer::Decision decision = pacer.changed(t0 + s.at);
    EXPECT_EQ(decision.deliverNow, s.deliver);
    EXPECT_EQ(decision.askAgainAfter, s.askAfter);
  }
}

TEST(ConnectionDiary, CountsEachOutcomeAndKeepsItsLastTimePeerAndReason) {
  const auto first = std::chrono::system_clock::time_point{} + 10s;
  const auto second = first + 5s;
  ConnectionDiary diary;
  diary.record(Outcome::refused, first, "10.0.0.1", DovraError::Reason::notJson);
  diary.record(Outcome::refused, second, "10.0.0.2", DovraError::Reason::badBatchId);
  // A reason given for an outcome that has none is not kept.
  diary.record(Outcome::busy, first, "", DovraError::Reason::locked);
  diary.storedOn("192.168.1.20");

  const DiarySnapshot& snapshot = diary.snapshot();
  EXPECT_EQ(snapshot[Outcome::refused].count, 2);
  EXPECT_EQ(snapshot[Outcome::refused].last, second);
  EXPECT_EQ(snapshot[Outcome::refused].peer, "10.0.0.2");
  EXPECT_EQ(snapshot[Outcome::refused].reason, DovraError::Reason::badBatchId);
  EXPECT_EQ(snapshot[Outcome::busy].count, 1);
  EXPECT_EQ(snapshot[Outcome::busy].reason, std::nullopt);
  EXPECT_EQ(snapshot[Outcome::stored].count, 0);
  EXPECT_EQ(snapshot[Outcome::stored].last, std::nullopt);
  EXPECT_EQ(snapshot.lastBatchLocalAddress, "192.168.1.20");
}

// Each phone keeps its own last batch: another phone's does not replace it.
TEST(ConnectionDiary, KeepsTheLastBatchOfEachPhone) {
  const auto first = std::chrono::system_clock::time_point{} + 10s;
  ConnectionDiary diary;
  diary.storedBy("Alice's iPhone", first, "192.168.1.7");
  diary.storedBy("Bob's iPhone", first + 5s, "192.168.1.8");
  diary.storedBy("", first + 6s, "");
  diary.storedBy("Alice's iPhone", first + 9s, "192.168.1.9");
  const auto& phones = diary.snapshot().phones;
  ASSERT_EQ(phones.size(), 3u);
  EXPECT_EQ(phones.at("Alice's iPhone").last, first + 9s);
  EXPECT_EQ(phones.at("Alice's iPhone").peer, "192.168.1.9");
  EXPECT_EQ(phones.at("Bob's iPhone").last, first + 5s);
  EXPECT_EQ(phones.at("Bob's iPhone").peer, "192.168.1.8");
  EXPECT_EQ(phones.at("").last, first + 6s);
}

}  // namespace
}  // namespace dovra

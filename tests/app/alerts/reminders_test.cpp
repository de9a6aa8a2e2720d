/*
 * Runs the reminder rules through tables of timed steps and checks, after each step, both what is
 * to be said and whether the cause counts as standing. `run` gives each table a fresh `Reminders`,
 * so state carries from row to row but not from table to table, and the order of the rows matters.
 * Every time is passed in, so hours and weeks go by without waiting. One last test drives a
 * `Reminders` by hand to mix kinds.
 */
#include "app/alerts/reminders.h"

#include <gtest/gtest.h>

namespace dovra {
namespace {

using namespace std::chrono_literals;

// A fixed time far from the epoch, so the rows can step back from it as well as forward.
const WallTime t0 = WallTime{} + std::chrono::hours(24 * 365 * 50);

// One step of a run: what happened to the cause or the notification, and
// what the rules say to do.
enum class Event { stands, changed, gone, closed };

struct Step {
  // Labels the trace alone; the rules do not see it.
  const char* name;
  Event event;
  WallTime at;
  Say say;  // Say::nothing for `closed`, which says nothing
};

void run(Alert kind, std::initializer_list<Step> steps) {
  Reminders reminders;
  bool standing = false;  // what the steps so far make of the cause
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    Say got = Say::nothing;
    switch (step.event) {
      case Event::stands:
      case Event::changed:
        // The flag tells a new reason from the same cause seen again, which alone has to wait for
        // its interval.
        got = reminders.stands(kind, step.at, step.event == Event::changed);
        standing = true;
        break;
      case Event::gone:
        got = reminders.gone(kind);
        standing = false;
        break;
      case Event::closed:
        // Returns nothing, so `got` keeps Say::nothing. `standing` stays as it was too: dismissing
        // a notice does not end its cause.
        reminders.closed(kind);
        break;
    }
    EXPECT_EQ(got, step.say);
    EXPECT_EQ(reminders.standing(kind), standing);
  }
}

// The interval includes its end: 59 min 59 s is silent, 1 h speaks. At t0 - 3h the last reminder
// lies four hours ahead, which is no hour passed, so nothing is said. A new reason is said one
// minute after the last reminder, without waiting.
TEST(Reminders, AWriteFailureIsSaidAgainEveryHourInPlace) {
  run(Alert::writeFailed, {
                              {"comes", Event::stands, t0, Say::show},
                              {"a minute on", Event::stands, t0 + 1min, Say::nothing},
                              {"just short of an hour", Event::stands, t0 + 1h - 1s, Say::nothing},
                              {"an hour on", Event::stands, t0 + 1h, Say::replace},
                              {"the clock set back", Event::stands, t0 - 3h, Say::nothing},
                              {"another hour", Event::stands, t0 + 2h, Say::replace},
                              {"a new reason", Event::changed, t0 + 2h + 1min, Say::replace},
                              {"an hour after that", Event::stands, t0 + 3h + 1min, Say::replace},
                          });
}

// The silent row at one hour shows that the write failure's interval does not apply to this kind.
TEST(Reminders, AQuietPhoneIsSaidAgainOnceADay) {
  run(Alert::quietPhone, {
                             {"comes", Event::stands, t0, Say::show},
                             {"an hour on", Event::stands, t0 + 1h, Say::nothing},
                             {"23 hours on", Event::stands, t0 + 23h, Say::nothing},
                             {"a day on", Event::stands, t0 + 24h, Say::replace},
                             {"two days on", Event::stands, t0 + 48h, Say::replace},
                         });
}

TEST(Reminders, AKeyOrAddressAlertIsSaidOnceWhileItStands) {
  for (Alert kind : {Alert::previousKey, Alert::addressChanged}) {
    SCOPED_TRACE(static_cast<int>(kind));
    run(kind, {
                  {"comes", Event::stands, t0, Say::show},
                  {"a week on", Event::stands, t0 + 7 * 24h, Say::nothing},
                  {"another address", Event::changed, t0 + 7 * 24h + 1s, Say::replace},
              });
  }
}

// The return at t0 + 3min restarts the count: t0 + 1h + 2min is 62 minutes after the first notice
// but 59 after the return, so it is silent.
TEST(Reminders, ACauseThatGoesIsClosedAndOneThatComesBackIsSaidAtOnce) {
  run(Alert::writeFailed,
      {
          {"comes", Event::stands, t0, Say::show},
          {"goes", Event::gone, t0 + 1min, Say::close},
          {"goes again: nothing up", Event::gone, t0 + 2min, Say::nothing},
          {"back a minute later", Event::stands, t0 + 3min, Say::show},
          {"the hour counts from then", Event::stands, t0 + 1h + 2min, Say::nothing},
          {"an hour after coming back", Event::stands, t0 + 1h + 3min, Say::replace},
      });
}

// Dismissal clears the notice but not the time it was said. The reminder is still due an hour
// after t0, not after the dismissal, and comes as `show` because no notice is left to replace.
TEST(Reminders, ADismissedNoticeIsForgottenAndTheNextReminderIsANewOne) {
  run(Alert::writeFailed, {
                              {"comes", Event::stands, t0, Say::show},
                              {"the user dismisses it", Event::closed, t0 + 1min, Say::nothing},
                              {"still within the hour", Event::stands, t0 + 2min, Say::nothing},
                              {"the reminder", Event::stands, t0 + 1h, Say::show},
                              {"the next one replaces it", Event::stands, t0 + 2h, Say::replace},
                              {"dismissed again", Event::closed, t0 + 2h + 1s, Say::nothing},
                              {"goes: nothing to close", Event::gone, t0 + 2h + 2s, Say::nothing},
                          });
}

// One object holds all kinds here: ending the write failure must leave the quiet phone standing,
// and a kind that was not raised has nothing to close.
TEST(Reminders, KindsAreApart) {
  Reminders reminders;
  EXPECT_EQ(reminders.stands(Alert::writeFailed, t0), Say::show);
  EXPECT_EQ(reminders.stands(Alert::quietPhone, t0 + 1min), Say::show);
  EXPECT_EQ(reminders.gone(Alert::writeFailed), Say::close);
  EXPECT_TRUE(reminders.standing(Alert::quietPhone));
  EXPECT_FALSE(reminders.standing(Alert::writeFailed));
  EXPECT_EQ(reminders.gone(Alert::addressChanged), Say::nothing);
}

}  // namespace
}  // namespace dovra

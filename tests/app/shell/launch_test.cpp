/*
 * Checks how a launch's activation token and startup id are taken from the environment, written as
 * a text request for a running copy, and read back there. A request is the line "show", then a
 * line with name and value for each field, then an empty line that ends it. The same rule for
 * values applies at each step: one that is not acceptable is dropped, and the rest of the launch
 * still goes through. The last tests cover what is derived from a startup id, its launch time and
 * the message that removes it.
 */
#include "app/shell/launch.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "tests/app/shell/launch_print.h"

namespace dovra {
namespace {

using namespace std::string_literals;

// "!" and "~" are the first and last visible ASCII characters, and the two long values lie on
// either side of the length limit. The value with a NUL needs the s suffix: as a plain literal it
// would end at "nul" and be acceptable.
TEST(LaunchTest, OnlyVisibleAsciiOfABoundedLengthIsAcceptable) {
  const struct {
    std::string value;
    bool acceptable;
  } cases[] = {
      {"gnome-shell/Tavrin/2789-6-pc_TIME1234", true},
      {"a", true},
      {std::string(kLongestToken, 'x'), true},
      {"!~", true},
      {"", false},
      {std::string(kLongestToken + 1, 'x'), false},
      {"two words", false},
      {"tab\there", false},
      {"line\nbreak", false},
      {"nul\0inside"s, false},
      {"del\x7f", false},
      {"\xe4\xb8\xad", false},  // UTF-8, not ASCII
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acceptableToken(c.value), c.acceptable) << '"' << c.value << '"';
  }
}

// The last launch has both values at their longest, so it also shows that the limit on a whole
// request leaves room for two full fields.
TEST(LaunchTest, ARequestReadsBackAsTheLaunchItWasMadeFor) {
  const Launch launches[] = {
      {},
      {.activationToken = "wl-token-1", .startupId = ""},
      {.activationToken = "", .startupId = "menu/dovra/1-0-pc_TIME42"},
      {.activationToken = std::string(kLongestToken, 'a'),
       .startupId = std::string(kLongestToken, 'b')},
  };
  for (const Launch& launch : launches) {
    const std::string request = showRequest(launch);
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // a prefix.
    EXPECT_EQ(request.rfind("show\n", 0), 0u) << "older copies know only this first line";
    EXPECT_LE(request.size(), kLongestRequest);
    const ShowRequest read = readShowRequest(request);
    EXPECT_EQ(read.state, ShowRequest::complete) << request;
    EXPECT_EQ(read.launch, launch) << request;
  }
  // What would not pass is left out, not sent for the other side to refuse.
  EXPECT_EQ(showRequest({.activationToken = "bad token", .startupId = "ok"}),
            "show\ndesktop-startup-id ok\n\n");
}

TEST(LaunchTest, ReceivedBytesAreReadAsTheyCome) {
  using S = ShowRequest::State;
  // The value alone is as long as a whole request may be, so with the text before it the limit is
  // passed and no line end ever comes. It must be refused, since "incomplete" would keep the
  // reader waiting for more.
  const std::string tooLong = "show\nxdg-activation-token " + std::string(kLongestRequest, 'x');
  // A lone first line has a state of its own: it is all that an older start sends, but also how a
  // newer request begins, and the bytes alone can't tell which.
  const struct {
    const char* name;
    std::string received;
    S state;
    Launch launch;
  } cases[] = {
      {"nothing yet", "", S::incomplete, {}},
      {"part of the first line", "sho", S::incomplete, {}},
      {"an older start's request", "show\n", S::bare, {}},
      {"fields still coming", "show\nxdg-activation-token abc\n", S::incomplete, {}},
      {"no fields", "show\n\n", S::complete, {}},
      {"both fields",
       "show\nxdg-activation-token abc\ndesktop-startup-id d_TIME7\n\n",
       S::complete,
       {.activationToken = "abc", .startupId = "d_TIME7"}},
      {"an unknown field is skipped",
       "show\nscreen 1\nxdg-activation-token abc\n\n",
       S::complete,
       {.activationToken = "abc", .startupId = ""}},
      {"a line without a value is skipped", "show\nxdg-activation-token\n\n", S::complete, {}},
      {"a value with a space is dropped",
       "show\nxdg-activation-token a b\ndesktop-startup-id ok\n\n",
       S::complete,
       {.activationToken = "", .startupId = "ok"}},
      {"a value with a control character is dropped",
       "show\ndesktop-startup-id a\x1b[2J\n\n",
       S::complete,
       {}},
      {"a value too long is dropped",
       "show\ndesktop-startup-id " + std::string(kLongestToken + 1, 'x') + "\n\n",
       S::complete,
       {}},
      {"what follows the empty line is not read",
       "show\n\ndesktop-startup-id late\n\n",
       S::complete,
       {}},
      {"another request", "hello\n", S::refused, {}},
      {"the first line with more on it", "show me\n", S::refused, {}},
      {"a request that does not end", tooLong, S::refused, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each call gets everything received so far, from the first byte on, and not just the latest
    // piece.
    const ShowRequest read = readShowRequest(c.received);
    EXPECT_EQ(read.state, c.state);
    EXPECT_EQ(read.launch, c.launch);
  }
}

// Each variable is judged by itself: the id with a space is dropped while the token beside it is
// kept. Both are unset by the end, because the environment belongs to the whole process and later
// tests would see them.
TEST(LaunchTest, TheEnvironmentGivesWhatWouldPassOnly) {
  ASSERT_EQ(::setenv("XDG_ACTIVATION_TOKEN", "wl-9", 1), 0);
  ASSERT_EQ(::setenv("DESKTOP_STARTUP_ID", "two words", 1), 0);
  EXPECT_EQ(Launch::fromEnvironment(), (Launch{.activationToken = "wl-9", .startupId = ""}));
  ASSERT_EQ(::unsetenv("XDG_ACTIVATION_TOKEN"), 0);
  ASSERT_EQ(::setenv("DESKTOP_STARTUP_ID", "id_TIME3", 1), 0);
  EXPECT_EQ(Launch::fromEnvironment(), (Launch{.activationToken = "", .startupId = "id_TIME3"}));
  ASSERT_EQ(::unsetenv("DESKTOP_STARTUP_ID"), 0);
}

// Digits must run from the last mark to the end of the id. 4294967295 is the largest 32-bit value;
// one more gives no time rather than wrapping round to 0.
TEST(LaunchTest, TheLaunchTimeIsTheNumberAfterTheLastTimeMark) {
  const struct {
    const char* id;
    std::optional<std::uint32_t> time;
  } cases[] = {
      {"gnome-shell/Tavrin/2789-6-pc_TIME1234", 1234},
      {"a_TIME1_TIME99", 99},
      {"id_TIME4294967295", 4294967295u},
      {"id_TIME4294967296", std::nullopt},  // past 32 bits
      {"id_TIME", std::nullopt},
      {"id_TIME12x", std::nullopt},
      {"id_TIME-1", std::nullopt},
      {"wl-7f3a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(launchTime(c.id), c.time) << c.id;
}

TEST(LaunchTest, TheRemoveMessageQuotesOnlyWhatNeedsIt) {
  EXPECT_EQ(removeMessage("menu/dovra/1-0-pc_TIME42"), "remove: ID=menu/dovra/1-0-pc_TIME42");
  // The value a"b\c gets a backslash before its quote and its backslash and is then put in quotes,
  // while slashes, hyphens and underscores, as in the id above, need none.
  EXPECT_EQ(removeMessage(R"(a"b\c)"), R"(remove: ID="a\"b\\c")");
}

}  // namespace
}  // namespace dovra

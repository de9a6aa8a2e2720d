/*
 * Runs the built dovra-data on input it has to refuse or wait out, and checks its exit status,
 * both output streams and what is left on disk. The fixture stores one sample through the app's
 * own storage code; the tests then plant bad folders, hold SQLite locks or kill a writer before
 * starting the tool as a separate process. Trouble with folders or the database ends in status 1
 * with one line, a mistake in the arguments in status 2 with a pointer to the help.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

using namespace std::chrono_literals;
using test::writeFile;

// `db`, inherited from LiveFolder, is the test's own connection to the database that the tool
// opens, so a lock taken through it stands in the tool's way.
class BadInputTest : public LiveFolder {
 protected:
  void SetUp() override {
    ingest(batch(testing_support::kBatchA,
                 {sample("H-1", "quantity.heart_rate", "2024-05-01T08:00:00Z")}),
           instant(2024, 5, 5, 14, 3, 7, 250));
  }

  // Exit status 1, nothing on standard output, and one line that says why.
  void expectOneLine(const Outcome& run, const std::string& reason) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const auto lines = run.errLines();
    // ASSERT returns from this helper only, not from the calling test; it keeps lines[0] from
    // being read when nothing was printed.
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_TRUE(lines[0].starts_with("dovra-data: ")) << lines[0];
    EXPECT_NE(lines[0].find(reason), std::string::npos) << lines[0];
  }
};

TEST_F(BadInputTest, FoldersThatCannotBeUsedGiveOneLine) {
  const std::string nothing = (home.path() / "nothing").string();
  const std::string out = (home.path() / "out").string();
  struct Case {
    std::vector<std::string> arguments;
    std::function<void()> prepare;
    std::string reason;
  };
  const Case cases[] = {
      {{"--data", nothing, "summary"}, [] {}, "no data folder at " + nothing},
      {{"--data", nothing, "export", "--out", out}, [] {}, "no data folder at " + nothing},
      {{"--data", nothing, "rebuild", "--out", out}, [] {}, "no data folder at " + nothing},
      {{"--data", nothing, "summary"},
       [&] { std::filesystem::create_directory(nothing); },
       "no database at "},
      {{"--data", nothing, "summary"},
       [&] { writeFile(layout::database(nothing), std::string(8192, 'x')); },
       "is damaged"},
      {{"--data", nothing, "rebuild", "--out", out},
       [&] { std::filesystem::create_directory(nothing); },
       "no raw archive at "},
      {{"--data", data.string(), "export", "--out", out},
       [&] { writeFile(out + "/mine.csv", "keep"); },
       "is not empty"},
      {{"--data", data.string(), "rebuild", "--out", out},
       [&] { writeFile(out + "/mine", ""); },
       "is not empty"},
      {{"--data", data.string(), "rebuild", "--out", out},
       [&] { writeFile(out, "a file"); },
       "exists and is not a folder"},
      {{"--data", data.string(), "export", "--out", (data / "csv").string()},
       [] {},
       "is inside the data folder"},
      {{"--data", data.string(), "rebuild", "--out", data.string()},
       [] {},
       "is inside the data folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // Both paths are cleared first because a leftover would change the next reason: `nothing` must
    // be absent for the first three cases and an empty folder for the fourth.
    std::filesystem::remove_all(nothing);
    std::filesystem::remove_all(out);
    c.prepare();
    // Taken after prepare(), so that the planted files belong to the baseline. runProgram catches
    // the output in files under `home` too, but removes them before the second snapshot.
    const auto before = snapshot(home.path());
    expectOneLine(tool(c.arguments), c.reason);
    EXPECT_EQ(snapshot(home.path()), before);
  }
}

TEST_F(BadInputTest, ADatabaseLockedPastTheBusyTimeoutGivesOneLine) {
  // In rollback-journal mode an exclusive transaction shuts out readers as well; BEGIN IMMEDIATE
  // would still let the tool read.
  db.exec("BEGIN EXCLUSIVE");
  const std::string out = (home.path() / "out").string();
  expectOneLine(tool({"summary"}), "stayed locked");
  expectOneLine(tool({"export", "--out", out}), "stayed locked");
  EXPECT_FALSE(std::filesystem::exists(out));
  db.exec("ROLLBACK");
}

// A writer that dies mid-transaction after its cache spilled leaves a hot
// journal, which a read-only connection cannot roll back.
TEST_F(BadInputTest, AWriteCutShortByACrashGivesOneLine) {
  // The child opens a connection of its own, because a SQLite connection must not be carried
  // across a fork.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Inspector writer(layout::database(data));
    // The 5000 rows outgrow a cache of one page, so SQLite writes changed pages into the database
    // before any commit, and only the journal can undo them. _exit then skips the destructors;
    // closing the connection would roll back and leave nothing to find.
    writer.exec(
        "PRAGMA cache_size=1; BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM "
        "n "
        "WHERE i < 5000) INSERT INTO deleted_samples SELECT 'U-' || i, NULL, 'b', 't' FROM n");
    ::_exit(0);
  }
  // Once the child has ended its file locks are gone, so the journal belongs to no live writer,
  // which is what makes it hot.
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(std::filesystem::exists(layout::database(data).string() + "-journal"));
  expectOneLine(tool({"summary"}), "holds a write cut short by a crash");
}

// The app holds the lock while it commits a batch; that is waited for.
TEST_F(BadInputTest, AShortLockIsWaitedFor) {
  db.exec("BEGIN EXCLUSIVE");
  // The main thread is inside tool() while this one uses `db`, and touches `db` again only after
  // join().
  std::thread release([this] {
    std::this_thread::sleep_for(500ms);
    db.exec("ROLLBACK");
  });
  const Outcome run = tool({"summary", "--json"});
  release.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(db.value("SELECT json_extract(?, '$.samples')", {run.out}), "1");
}

TEST(Usage, MistakesGiveExitStatusTwo) {
  test::TempDir home;
  // `home` has no data folder, so status 2 instead of 1 also shows that the arguments are judged
  // first. Among the refused times are a clock time without an offset, an offset without its
  // colon, hour 24, and 30 February in a year whose February has 29 days.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"frob"},
      {"summary", "extra"},
      {"summary", "--out", "x"},
      {"export"},
      {"rebuild"},
      {"rebuild", "--out", "x", "--type", "t"},
      {"export", "--out"},
      {"export", "--out", "x", "--since", "yesterday"},
      {"export", "--out", "x", "--since", "2024-05-01T12:00:00"},
      {"export", "--out", "x", "--until", "2024-05-01T12:00"},
      {"export", "--out", "x", "--until", "2024-05-01 12:00:00Z"},
      {"export", "--out", "x", "--since", "2024-13"},
      {"export", "--out", "x", "--since", "2024-02-30"},
      {"export", "--out", "x", "--since", "2024"},
      {"export", "--out", "x", "--since", "2024-05-01T24:00:00Z"},
      {"export", "--out", "x", "--since", "2024-05-01T12:00:00+0800"},
      {"summary", "--verbose"},
  };
  for (const auto& arguments : cases) {
    const Outcome run = dovraData(arguments, home.path());
    EXPECT_EQ(run.status, 2) << testing::PrintToString(arguments);
    EXPECT_EQ(run.errLines().size(), 1u) << run.err;
    EXPECT_NE(run.err.find("see dovra-data --help"), std::string::npos) << run.err;
  }
}

TEST(Usage, HelpNamesEveryCommandAndOption) {
  test::TempDir home;
  const Outcome run = dovraData({"--help"}, home.path());
  EXPECT_EQ(run.status, 0);
  for (const char* word : {"summary", "export", "rebuild", "--data", "--json", "--out", "--type",
                           "--since", "--until", "Exit status"}) {
    EXPECT_NE(run.out.find(word), std::string::npos) << word;
  }
}

}  // namespace
}  // namespace dovra::tools_test

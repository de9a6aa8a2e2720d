// What rebuild meets on its way through the raw archive: folders and files
// it cannot read, links, loops and times no clock can hold. Each is skipped
// with its reason and the rest is rebuilt.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

namespace fs = std::filesystem;
using test::writeFile;
using testing_support::kBatchA;
using testing_support::kBatchB;

constexpr const char* kOther = "5e0b9c1a-2f3d-4a6b-8c7d-9e0f1a2b3c4d";
constexpr const char* kSetpriv = "/usr/bin/setpriv";
constexpr unsigned kNobody = 65534;

// Root reads any folder whatever its mode, so as root the tool runs as
// nobody, over a home given to nobody.
bool runsAsNobody() { return ::geteuid() == 0; }

class RebuildWalkTest : public ThreeBatches {
 protected:
  const fs::path out = home.path() / "rebuilt";
  const fs::path archive = layout::rawArchive(data);

  Outcome rebuild() {
    const std::vector<std::string> arguments = {"--data", data.string(), "rebuild", "--out",
                                                out.string()};
    if (!runsAsNobody()) return tool(arguments);
    giveToNobody(home.path());
    std::vector<std::string> words = {"--reuid=" + std::to_string(kNobody),
                                      "--regid=" + std::to_string(kNobody), "--clear-groups",
                                      DOVRA_DATA};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return runProgram(kSetpriv, words, home.path());
  }

  // True when a folder of mode 0 stops the tool: as nobody, if nobody can
  // run the built tool here at all.
  bool unreadableFoldersStopIt() {
    if (!runsAsNobody()) return true;
    return ::access(kSetpriv, X_OK) == 0 &&
           runProgram(kSetpriv,
                      {"--reuid=" + std::to_string(kNobody), "--regid=" + std::to_string(kNobody),
                       "--clear-groups", DOVRA_DATA, "--version"},
                      home.path())
                   .status == 0;
  }

  static void giveToNobody(const fs::path& folder) {
    ASSERT_EQ(::lchown(folder.c_str(), kNobody, kNobody), 0);
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), kNobody, kNobody), 0) << entry.path();
    }
  }

  Rows rows(const fs::path& folder, const char* query) {
    return Inspector(layout::database(folder)).rows(query);
  }
};

TEST_F(RebuildWalkTest, SkipsWhatItCannotReadAndRebuildsTheRest) {
  const fs::path may = archive / "2024" / "05";
  const fs::path elsewhere = home.path() / "elsewhere.json";
  writeFile(elsewhere, testing_support::batchJson(kOther));
  const struct Case {
    const char* name;
    std::function<void()> make;
    std::string line;
    bool denied = false;  // unreadable by its mode alone
  } cases[] = {
      {"a symlink loop as a year", [&] { fs::create_symlink("2023", archive / "2023"); },
       "skipped folder 2023: unreadable: a symlink, not followed"},
      {"a symlink loop as a month", [&] { fs::create_symlink("06", archive / "2024" / "06"); },
       "skipped folder 2024/06: unreadable: a symlink, not followed"},
      {"a month folder the user cannot read",
       [&] {
         const fs::path july = archive / "2024" / "07";
         writeFile(july / (std::string(kOther) + ".json"), testing_support::batchJson(kOther));
         ::chmod(july.c_str(), 0);
       },
       "skipped folder 2024/07: unreadable: Permission denied", true},
      {"a symlink loop as a batch file",
       [&] { fs::create_symlink("loop.json", may / "loop.json"); },
       "skipped 2024/05/loop.json: unreadable: a symlink, not followed"},
      {"a symlink to a batch file", [&] { fs::create_symlink(elsewhere, may / "link.json"); },
       "skipped 2024/05/link.json: unreadable: a symlink, not followed"},
      {"a FIFO as a batch file", [&] { ASSERT_EQ(::mkfifo((may / "fifo.json").c_str(), 0600), 0); },
       "skipped 2024/05/fifo.json: unreadable: not a regular file"},
  };
  const bool denies = unreadableFoldersStopIt();
  if (!denies) std::cout << "no user here for whom a folder of mode 0 is unreadable\n";
  int folders = 0;
  for (const Case& c : cases) {
    if (c.denied && !denies) continue;
    c.make();
    if (c.line.starts_with("skipped folder")) ++folders;
  }

  const Outcome run = rebuild();
  ASSERT_EQ(run.status, 0) << run.err;
  for (const Case& c : cases) {
    if (c.denied && !denies) continue;
    EXPECT_NE(run.out.find(c.line + "\n"), std::string::npos) << c.name << "\n" << run.out;
  }
  EXPECT_NE(run.out.find("ingested 3 of 6 batch files, skipped 3 and " + std::to_string(folders) +
                         " folders\n"),
            std::string::npos)
      << run.out;
  for (const char* query :
       {"SELECT * FROM samples ORDER BY uuid", "SELECT * FROM deleted_samples ORDER BY uuid",
        "SELECT batch_id, received_at FROM ingest_batches ORDER BY batch_id"}) {
    EXPECT_EQ(rows(out, query), db.rows(query)) << query;
  }
}

// A file time past 2262 is no time a clock here holds: the receipt time the
// old database has for the file is taken, and only a file without one is
// skipped, saying so.
TEST_F(RebuildWalkTest, AFileTimePast2262TakesTheOldDatabasesReceiptTime) {
  const auto rawOf = [&](const char* id) {
    return fs::path(*db.value("SELECT raw_path FROM ingest_batches WHERE batch_id = ?", {id}));
  };
  const fs::path recorded = rawOf(kBatchB), unrecorded = rawOf(kBatchA);
  const timespec year2300[2] = {{0, UTIME_OMIT}, {10413792000, 0}};
  for (const fs::path& file : {recorded, unrecorded})
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), year2300, 0), 0);
  db.exec("DELETE FROM ingest_batches WHERE batch_id = '" + std::string(kBatchA) + "'");
  const Rows receipts = db.rows("SELECT batch_id, received_at FROM ingest_batches ORDER BY 1");

  const Outcome run = rebuild();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("skipped 2024/04/" + std::string(kBatchA) +
                         ".json: no receipt time: its modification time is out of range and the "
                         "old database has none for it\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("ingested 2 of 3 batch files, skipped 1\n"), std::string::npos) << run.out;
  EXPECT_EQ(rows(out, "SELECT batch_id, received_at FROM ingest_batches ORDER BY 1"), receipts);
}

}  // namespace
}  // namespace dovra::tools_test

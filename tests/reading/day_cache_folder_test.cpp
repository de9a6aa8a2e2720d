// Where the day cache may live, and what it reads raw files from: a folder
// or file that someone else could have prepared is refused, and the history
// reads on without a cache; a raw file that is no regular file, or that the
// data folder's move put elsewhere, never holds the cache up.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>

#include "reading/data_view.h"
#include "reading/day_cache.h"
#include "reading/reader.h"
#include "storage/sqlite.h"
#include "tests/reading/day_reference.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"

namespace dovra {
namespace {

namespace fs = std::filesystem;
using testing_support::batchText;

const std::string kHeart = "quantity.heart_rate";
const char* const kFirst = "11111111-1111-4111-8111-111111111111";
const char* const kSecond = "22222222-2222-4222-8222-222222222222";

SyncSample heart(std::string uuid, std::string at, double value) {
  return testing_support::heartSample(kHeart, std::move(uuid), std::move(at), value);
}

unsigned modeOf(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

class CacheFolderTest : public testing_support::IngestTest {
 protected:
  test::EnvironmentGuard zone{"TZ", "UTC"};
  test::TempDir cache;

  void SetUp() override {
    ingest(batchText(kFirst, {heart("h1", "2024-03-09T12:00:00Z", 60),
                              heart("h2", "2024-03-10T12:00:00Z", 90)}));
  }

  // The name the cache file of this data folder has in any cache folder.
  std::string cacheName() {
    test::TempDir scratch;
    Reader reader(temp.path());
    return DayCache(scratch.path(), reader).file().filename().string();
  }

  std::optional<CacheProblem::Why> refusal(const fs::path& folder, uid_t user = ::geteuid()) {
    Reader reader(temp.path());
    try {
      DayCache made(folder, reader, user);
    } catch (const CacheRefused& refused) {
      EXPECT_EQ(refused.problem().folder, folder);
      return refused.problem().why;
    }
    return std::nullopt;
  }

  // The heart rate days, as the cache has them: (day start, max), of every
  // phone (a row whose batch is gone is of the phone with no name).
  static std::vector<std::pair<Millis, double>> heartDays(DataView& view) {
    std::vector<std::pair<Millis, double>> days;
    for (const PhoneBuckets& phone : view.series(kHeart, 0, 1LL << 50).phones) {
      for (const Bucket& bucket : phone.buckets) days.emplace_back(bucket.start, bucket.max);
    }
    std::sort(days.begin(), days.end());
    return days;
  }
};

// A folder that is not the user's own, or that others may write in (and so
// put a file or a link where SQLite makes the cache's "-wal" and "-shm"),
// holds no cache: nothing is made in it and its mode stays as it was.
TEST_F(CacheFolderTest, AFolderOthersMayWriteInOrAnotherUsersIsRefused) {
  using Why = CacheProblem::Why;
  test::TempDir target;
  const struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    Why why;
    uid_t user = ::geteuid();
  } cases[] = {
      {"mode 0777",
       [](const fs::path& at) { fs::create_directories(at), ::chmod(at.c_str(), 0777); },
       Why::othersMayWrite},
      {"mode 0757",
       [](const fs::path& at) { fs::create_directories(at), ::chmod(at.c_str(), 0757); },
       Why::othersMayWrite},
      {"mode 0770",
       [](const fs::path& at) { fs::create_directories(at), ::chmod(at.c_str(), 0770); },
       Why::othersMayWrite},
      {"another user's", [](const fs::path& at) { fs::create_directories(at); }, Why::notOwn,
       ::geteuid() + 1},
      {"a symlink to a folder",
       [&](const fs::path& at) {
         fs::create_directories(at.parent_path());
         fs::create_symlink(target.path(), at);
       },
       Why::notFolder},
      {"a file", [](const fs::path& at) { test::writeFile(at, "x"); }, Why::notFolder},
      {"below a file", [](const fs::path& at) { test::writeFile(at.parent_path(), "x"); },
       Why::cannotMake},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = cache.path() / ("case-" + std::to_string(number)) / "dovra";
    ++number;
    c.make(folder);
    const unsigned mode = modeOf(folder);
    EXPECT_EQ(refusal(folder, c.user), c.why);
    EXPECT_EQ(modeOf(folder), mode);
    if (fs::is_directory(fs::symlink_status(folder))) {
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
  EXPECT_TRUE(fs::is_empty(target.path())) << "the folder the symlink names";
}

// A link, a second name or another user's file in place of the cache file
// is refused, and what it names stays as it was: a link to the health
// database would otherwise turn it to WAL mode and add the cache's tables.
TEST_F(CacheFolderTest, ALinkInPlaceOfTheCacheFileIsRefusedAndItsTargetUntouched) {
  const fs::path database = layout::database(temp.path());
  const fs::path notes = temp.path() / "notes.txt";
  test::writeFile(notes, "mine");
  ::chmod(notes.c_str(), 0644);
  const struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    bool onlyAsRoot = false;
  } cases[] = {
      {"a symlink to a file", [&](const fs::path& at) { fs::create_symlink(notes, at); }},
      {"a symlink to the database", [&](const fs::path& at) { fs::create_symlink(database, at); }},
      {"a hard link to the database",
       [&](const fs::path& at) { fs::create_hard_link(database, at); }},
      {"a dangling symlink",
       [&](const fs::path& at) { fs::create_symlink(temp.path() / "x", at); }},
      {"another user's file",
       [](const fs::path& at) {
         test::writeFile(at, "");
         ASSERT_EQ(::chown(at.c_str(), 4242, 4242), 0);
       },
       true},
  };
  const std::string name = cacheName();
  test::Inspector health(database);
  const auto tables = health.rows("SELECT name, sql FROM sqlite_master ORDER BY name");
  const auto journal = health.value("PRAGMA journal_mode");
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.onlyAsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    const fs::path folder = cache.path() / ("case-" + std::to_string(number++));
    fs::create_directory(folder);
    c.make(folder / name);
    {
      DataView view(temp.path(), folder);
      ASSERT_TRUE(view.cacheProblem());
      EXPECT_EQ(view.cacheProblem()->why, CacheProblem::Why::foreignFile);
      EXPECT_EQ(view.cacheProblem()->folder, folder);
      EXPECT_FALSE(view.refresh());
      EXPECT_EQ(view.batches(std::nullopt, 10).size(), 1u);
    }
    EXPECT_TRUE(fs::exists(fs::symlink_status(folder / name))) << "left as it was";
    EXPECT_FALSE(fs::exists(temp.path() / "x"));
    EXPECT_EQ(modeOf(notes), 0644u);
    EXPECT_EQ(test::readFile(notes), "mine");
    EXPECT_EQ(health.value("PRAGMA journal_mode"), journal);
    EXPECT_EQ(health.rows("SELECT name, sql FROM sqlite_master ORDER BY name"), tables);
    EXPECT_FALSE(fs::exists(database.string() + "-wal"));
  }
}

// A FIFO in place of a batch's raw file: the refresh neither waits for a
// writer nor gives up; the batch's samples are found in the database.
TEST_F(CacheFolderTest, AFifoInPlaceOfARawFileNeverHoldsTheRefreshUp) {
  using namespace std::chrono_literals;
  DataView view(temp.path(), cache.path());
  ASSERT_TRUE(view.refresh());
  ingest(batchText(kSecond, {heart("h2", "2024-03-11T12:00:00Z", 70)}));
  const fs::path raw = rawFile(2024y / 5, kSecond);
  fs::remove(raw);
  ASSERT_EQ(::mkfifo(raw.c_str(), 0600), 0);

  auto refreshed = std::async(std::launch::async, [&] { return view.refresh(); });
  if (refreshed.wait_for(20s) != std::future_status::ready) {
    // Lets the reader stuck in open() go, so that the test can end.
    ::close(::open(raw.c_str(), O_WRONLY | O_NONBLOCK));
    ADD_FAILURE() << "the refresh waited on the FIFO";
  }
  ASSERT_TRUE(refreshed.get());
  const Millis ninth = *timetext::parse("2024-03-09T00:00:00Z");
  const Millis eleventh = *timetext::parse("2024-03-11T00:00:00Z");
  EXPECT_EQ(heartDays(view), (std::vector<std::pair<Millis, double>>{{ninth, 60}, {eleventh, 70}}));
}

// The row of a batch names the raw file where the data folder was when it
// came. Where that is gone, the file is found in the data folder as it is
// now, and it alone says which samples the batch touched: here the rows no
// longer name the batch.
TEST_F(CacheFolderTest, ARawFileIsFoundWhereTheDataFolderIsNow) {
  using namespace std::chrono_literals;
  DataView view(temp.path(), cache.path());
  ASSERT_TRUE(view.refresh());
  ingest(batchText(kSecond, {heart("h2", "2024-03-11T12:00:00Z", 70)}));
  const std::string old =
      "/home/before/PelloranData/raw/ios-app/2024/05/" + std::string(kSecond) + ".json";
  db.exec("UPDATE ingest_batches SET raw_path = '" + old + "' WHERE batch_id = '" + kSecond + "'");
  db.exec("UPDATE samples SET batch_id = 'unknown' WHERE batch_id = '" + std::string(kSecond) +
          "'");

  ASSERT_TRUE(view.refresh());
  const Millis ninth = *timetext::parse("2024-03-09T00:00:00Z");
  const Millis eleventh = *timetext::parse("2024-03-11T00:00:00Z");
  EXPECT_EQ(heartDays(view), (std::vector<std::pair<Millis, double>>{{ninth, 60}, {eleventh, 70}}));
  const auto rows = view.batches(std::nullopt, 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].rawBytes, fs::file_size(rawFile(2024y / 5, kSecond)));
}

}  // namespace
}  // namespace dovra

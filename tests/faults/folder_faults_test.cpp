// Folders of the data folder that cannot be written, or that disappear
// between batches.

#include "faults/fault_fixture.h"
#include "support/read_only.h"

namespace dovra::faults {
namespace {

// 2025-02-01T00:30:00Z: the next batch needs the month folder 2025/02.
constexpr std::int64_t kFebruary = 1738369800;

struct ReadOnlyCase {
  const char* name;
  const char* folder;  // relative to the data folder
  std::int64_t now;
};

// The raw file's own folder, the folder a new month folder goes into, and
// the folder of the database's rollback journal.
const ReadOnlyCase kReadOnly[] = {
    {"month folder", "raw/ios-app/2025/01", kJanuary},
    {"year folder, batch of a new month", "raw/ios-app/2025", kFebruary},
    {"database folder", "db", kJanuary},
};

class FolderFaultsTest : public FaultFixture {};

TEST_F(FolderFaultsTest, AReadOnlyFolderFailsTheBatchAndLosesNothing) {
  for (const ReadOnlyCase& c : kReadOnly) {
    SCOPED_TRACE(c.name);
    receiver_.reset();
    std::filesystem::remove_all(folder_.path() / "data");
    setNow(kJanuary);
    start(folder_.path() / "data");
    ASSERT_TRUE(deliver(batch(kFirst, 30)));
    const std::string second = batch(kSecond, 40);
    setNow(c.now);
    {
      test::ReadOnlyFolder readOnly(data_ / c.folder);
      if (!readOnly.active())
        GTEST_SKIP() << "cannot make a folder read-only here (root without chattr +i)";
      EXPECT_FALSE(deliver(second));
      EXPECT_EQ(status(), kFailed);
    }
    expectIntact();
    expectWhole(kFirst, 30);
    expectAbsent(kSecond);
    EXPECT_EQ(readFile(month() / (std::string(kFirst) + ".json")), batch(kFirst, 30));

    EXPECT_TRUE(deliver(second));
    EXPECT_EQ(status(), kConnected);
    expectWhole(kSecond, 40);
    const char* const yearMonth = c.now == kFebruary ? "2025/02" : "2025/01";
    EXPECT_EQ(readFile(month(yearMonth) / (std::string(kSecond) + ".json")), second);
  }
}

const char* const kDeleted[] = {"raw/ios-app/2025/01", "raw/ios-app/2025", "raw"};

// Someone tidies up the raw folder between two batches: the next batch
// makes the folders again, and what the database holds stays.
TEST_F(FolderFaultsTest, AMonthFolderDeletedBetweenBatchesIsMadeAgain) {
  for (const char* deleted : kDeleted) {
    SCOPED_TRACE(deleted);
    receiver_.reset();
    std::filesystem::remove_all(folder_.path() / "data");
    start(folder_.path() / "data");
    const std::string first = batch(kFirst, 30), second = batch(kSecond, 40);
    ASSERT_TRUE(deliver(first));
    std::filesystem::remove_all(data_ / deleted);

    EXPECT_TRUE(deliver(second));
    EXPECT_EQ(status(), kConnected);
    EXPECT_EQ(readFile(month() / (std::string(kSecond) + ".json")), second);
    expectIntact();
    expectWhole(kFirst, 30);
    expectWhole(kSecond, 40);
    // Already stored: acknowledged again without writing anything.
    EXPECT_TRUE(deliver(first));
    EXPECT_FALSE(std::filesystem::exists(month() / (std::string(kFirst) + ".json")));
    EXPECT_EQ(query("SELECT count(*) FROM ingest_batches"), "2");
  }
}

}  // namespace
}  // namespace dovra::faults

// Folders of the data folder that cannot be written, or that disappear
// between batches.

#include "tests/faults/fault_fixture.h"
#include "tests/support/read_only.h"

namespace dovra::faults {
namespace {

// 2025-02-01T00:30:00Z: the next batch needs the month folder 2025/02.
constexpr std::int64_t kFebruary = 1738369800;

constexpr std::chrono::year_month kFebruaryMonth = std::chrono::year{2025} / 2;

struct ReadOnlyCase {
  const char* name;
  std::filesystem::path (*folder)(const std::filesystem::path& data);
  std::int64_t now;
  DovraError::Kind kind;  // and the reason is always notWritable
};

// The raw file's own folder, the folder a new month folder goes into, and
// the folder of the database's rollback journal.
const ReadOnlyCase kReadOnly[] = {
    {"month folder", [](const auto& data) { return layout::rawMonth(data, kJanuaryMonth); },
     kJanuary, DovraError::files},
    {"year folder, batch of a new month",
     [](const auto& data) { return layout::rawMonth(data, kJanuaryMonth).parent_path(); },
     kFebruary, DovraError::files},
    {"database folder", layout::databaseFolder, kJanuary, DovraError::database},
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
      test::ReadOnlyFolder readOnly(c.folder(data_));
      if (!readOnly.active())
        GTEST_SKIP() << "cannot make a folder read-only here (root without chattr +i)";
      EXPECT_FALSE(deliver(second));
      EXPECT_EQ(status(), kFailed);
      expectRefusal(second, c.kind, DovraError::Reason::notWritable);
    }
    expectIntact();
    expectWhole(kFirst, 30);
    expectAbsent(kSecond);
    EXPECT_EQ(readFile(rawFile(kFirst)), batch(kFirst, 30));

    EXPECT_TRUE(deliver(second));
    EXPECT_EQ(status(), kConnected);
    expectWhole(kSecond, 40);
    EXPECT_EQ(readFile(rawFile(kSecond, c.now == kFebruary ? kFebruaryMonth : kJanuaryMonth)),
              second);
  }
}

using FolderOf = std::filesystem::path (*)(const std::filesystem::path& data);
const FolderOf kDeleted[] = {
    [](const auto& data) { return layout::rawMonth(data, kJanuaryMonth); },
    [](const auto& data) { return layout::rawMonth(data, kJanuaryMonth).parent_path(); },
    [](const auto& data) { return layout::rawArchive(data).parent_path(); },
};

// Someone tidies up the raw folder between two batches: the next batch
// makes the folders again, and what the database holds stays.
TEST_F(FolderFaultsTest, AMonthFolderDeletedBetweenBatchesIsMadeAgain) {
  for (const FolderOf deleted : kDeleted) {
    SCOPED_TRACE(deleted(".").string());
    receiver_.reset();
    std::filesystem::remove_all(folder_.path() / "data");
    start(folder_.path() / "data");
    const std::string first = batch(kFirst, 30), second = batch(kSecond, 40);
    ASSERT_TRUE(deliver(first));
    std::filesystem::remove_all(deleted(data_));

    EXPECT_TRUE(deliver(second));
    EXPECT_EQ(status(), kConnected);
    EXPECT_EQ(readFile(rawFile(kSecond)), second);
    expectIntact();
    expectWhole(kFirst, 30);
    expectWhole(kSecond, 40);
    // Already stored: acknowledged again without writing anything.
    EXPECT_TRUE(deliver(first));
    EXPECT_FALSE(std::filesystem::exists(rawFile(kFirst)));
    EXPECT_EQ(query("SELECT count(*) FROM ingest_batches"), "2");
  }
}

}  // namespace
}  // namespace dovra::faults

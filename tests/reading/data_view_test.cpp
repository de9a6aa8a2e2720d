/*
 * Stores five batches through the ingest fixture at set times, then opens a DataView on the
 * resulting data folder and checks what it reports: paged batch rows, raw file sizes and
 * deletions. A test that needs other raw files changes them before it opens the view. The rows
 * come from the database and the sizes from the files on disk, so the two can be set at odds. The
 * last test uses no fixture and opens a folder with no database.
 */
#include "reading/data_view.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/storage/storage_helpers.h"
#include "tests/support/files.h"

namespace dovra {
namespace {

using testing_support::batchJson;
using testing_support::deletionJson;

// Zero-padding keeps text order equal to number order, which the newest-first expectation needs
// where times tie. The buffer holds 36 characters and the terminator.
std::string batchId(int k) {
  char id[37];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", k);
  return id;
}

class DataViewHistory : public testing_support::IngestTest {
 protected:
  test::TempDir cache;

  // Batches 1..5; 2, 3 and 4 arrive in the same millisecond.
  void SetUp() override {
    const int minutes[] = {0, 10, 10, 10, 20};
    for (int k = 1; k <= 5; ++k) {
      // Set before the ingest, since the batch's received time is taken from it.
      now = test::instant(2024, 5, 5, 14, minutes[k - 1], 0, 0);
      std::vector<std::string> deleted;
      // k % 3 gives batches 1 to 5 one, two, no, one and two deletions; the first in a batch is
      // typed, a second is not.
      for (int d = 0; d < k % 3; ++d)
        deleted.push_back(
            deletionJson(batchId(k) + "-d" + std::to_string(d),
                         d == 0 ? std::optional<std::string_view>("steps") : std::nullopt));
      ingest(batchJson(batchId(k), {testing_support::sampleJson(batchId(k) + "-s")}, deleted));
    }
  }
};

// With the order kept in the cache, and without: a cache folder that is a
// file holds no cache, and the history still reads.
TEST_F(DataViewHistory, PagesRunNewestFirstToTheEnd) {
  test::writeFile(cache.path() / "file", "not a folder");
  for (const auto& folder : {cache.path() / "cache", cache.path() / "file"}) {
    SCOPED_TRACE(folder.filename().string());
    DataView view(temp.path(), folder);
    EXPECT_EQ(view.refresh(), folder.filename() == "cache");
    EXPECT_EQ(view.batchCount(), 5);
    // Limit 3 puts the cursor on batch 3, inside the run of equal times, where comparing the time
    // alone would lose batch 2 or repeat batches 3 and 4. Limits 1 and 5 divide the five batches
    // evenly and need a last, empty page to end the loop.
    for (const int limit : {1, 2, 3, 5, 10}) {
      SCOPED_TRACE(limit);
      std::vector<std::string> ids;
      std::optional<BatchCursor> cursor;
      for (;;) {
        const auto page = view.batches(cursor, limit);
        ASSERT_LE(page.size(), static_cast<std::size_t>(limit));
        for (const BatchRow& row : page) ids.push_back(row.batchId);
        // Leaving on a short page also keeps page.back() below from being called on an empty one.
        if (page.size() < static_cast<std::size_t>(limit)) break;
        cursor = BatchCursor{page.back().receivedAt, page.back().batchId};
      }
      EXPECT_EQ(ids, (std::vector<std::string>{batchId(5), batchId(4), batchId(3), batchId(2),
                                               batchId(1)}));
    }
  }
}

TEST_F(DataViewHistory, ARowSaysWhatItsBatchBroughtAndWhereItIs) {
  using namespace std::chrono_literals;
  // The row must outlive its raw file: batch 2 stays on the page and only its size is missing.
  std::filesystem::remove(rawFile(2024y / 5, batchId(2)));
  DataView view(temp.path(), cache.path());
  const auto page = view.batches(std::nullopt, 10);
  ASSERT_EQ(page.size(), 5u);
  const BatchRow& fifth = page[0];
  EXPECT_EQ(fifth.receivedAt, "2024-05-05T14:20:00.000Z");
  EXPECT_EQ(fifth.received, std::chrono::duration_cast<std::chrono::milliseconds>(
                                test::instant(2024, 5, 5, 14, 20, 0, 0).time_since_epoch())
                                .count());
  EXPECT_EQ(fifth.device, "iPhone von Anna");
  EXPECT_EQ(fifth.samples, 1);
  EXPECT_EQ(fifth.deletions, 2);
  EXPECT_EQ(fifth.rawBytes, std::filesystem::file_size(rawFile(2024y / 5, batchId(5))));
  EXPECT_EQ(page[1].deletions, 1);            // batch 4
  EXPECT_EQ(page[2].deletions, 0);            // batch 3
  EXPECT_EQ(page[3].rawBytes, std::nullopt);  // batch 2, its file removed
}

// Only a regular file at a batch's place has a size: a FIFO there is never
// waited on, and a link is not followed to another file's size.
TEST_F(DataViewHistory, ARawSizeIsARegularFilesOnly) {
  using namespace std::chrono_literals;
  // If the link were followed, batch 2 would report this file's size instead of none.
  const std::filesystem::path elsewhere = temp.path() / "elsewhere.json";
  test::writeFile(elsewhere, "a file of some other size");
  const struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  } cases[] = {
      {"a FIFO", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"a symlink to a file",
       [&](const auto& at) { std::filesystem::create_symlink(elsewhere, at); }},
      {"a folder", [](const auto& at) { std::filesystem::create_directory(at); }},
  };
  for (int k = 1; k <= 3; ++k) {
    const auto raw = rawFile(2024y / 5, batchId(k));
    // The ingested file has to go first, because mkfifo and create_symlink fail on a path that
    // exists.
    std::filesystem::remove(raw);
    cases[k - 1].make(raw);
  }
  DataView view(temp.path(), cache.path());
  const auto page = view.batches(std::nullopt, 10);
  ASSERT_EQ(page.size(), 5u);
  for (const BatchRow& row : page) {
    // Rows come newest first, so the case is found from the id's last digit and not from the row's
    // position.
    const int k = row.batchId.back() - '0';
    SCOPED_TRACE(k <= 3 ? cases[k - 1].name : "a batch file");
    if (k <= 3) {
      EXPECT_EQ(row.rawBytes, std::nullopt);
    } else {
      EXPECT_EQ(row.rawBytes, std::filesystem::file_size(rawFile(2024y / 5, row.batchId)));
    }
  }
}

// A data folder copied elsewhere, its old place gone: the rows still name
// the old place, and every raw file is found in the copy.
TEST_F(DataViewHistory, RawSizesFollowTheDataFolderWhenItMoves) {
  using namespace std::chrono_literals;
  test::TempDir other;
  const std::filesystem::path moved = other.path() / "PelloranData";
  std::filesystem::copy(temp.path(), moved, std::filesystem::copy_options::recursive);
  // With the old archive still there, a size read through the old path would match too, and the
  // test could not tell the two places apart.
  std::filesystem::remove_all(layout::rawArchive(temp.path()));
  DataView view(moved, cache.path());
  const auto page = view.batches(std::nullopt, 10);
  ASSERT_EQ(page.size(), 5u);
  for (const BatchRow& row : page) {
    SCOPED_TRACE(row.batchId);
    EXPECT_EQ(row.rawBytes,
              std::filesystem::file_size(layout::rawFile(moved, 2024y / 5, row.batchId)));
  }
}

TEST_F(DataViewHistory, TombstonesPerTypeAndNewestFirst) {
  DataView view(temp.path(), cache.path());
  // Typed "steps": batches 1, 2, 4, 5; untyped: batches 2 and 5.
  EXPECT_EQ(view.deletionsByType().size(), 2u);
  // Untyped deletions are gathered under an empty type, not dropped.
  const auto counts = view.deletionsByType();
  EXPECT_EQ(counts[0].type, "steps");
  EXPECT_EQ(counts[0].count, 4);
  EXPECT_EQ(counts[1].type, "");
  EXPECT_EQ(counts[1].count, 2);

  const auto newest = view.newestDeletions(3);
  std::vector<std::string> uuids;
  for (const Deletion& deletion : newest) uuids.push_back(deletion.uuid);
  // Both deletions of batch 5 share one time, and the later one in the batch comes first; the
  // limit of 3 then leaves room for one from batch 4.
  EXPECT_EQ(uuids,
            (std::vector<std::string>{batchId(5) + "-d1", batchId(5) + "-d0", batchId(4) + "-d0"}));
  EXPECT_EQ(newest[0].type, "");
  EXPECT_EQ(newest[1].type, "steps");
  EXPECT_EQ(newest[2].deletedAt, "2024-05-05T14:10:00.000Z");
}

TEST(DataViewOpening, NoDatabaseIsAFailure) {
  test::TempDir data, cache;
  testing_support::expectFailure([&] { DataView(data.path(), cache.path()); },
                                 DovraError::database);
  // SQLite by default creates a missing file when it opens one, so the failed open must also leave
  // nothing behind.
  EXPECT_FALSE(std::filesystem::exists(layout::database(data.path())));
}

}  // namespace
}  // namespace dovra

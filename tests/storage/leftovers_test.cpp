// A raw-file write killed midway leaves its hidden temporary file behind;
// opening the storage removes such leftovers from the month folders, and
// nothing else.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "paths/layout.h"
#include "storage/storage.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/files.h"
#include "tests/support/killed_write.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using test::readFile;
using test::TempDir;
using test::tree;
using test::writeFile;
using testing_support::kBatchA;
using testing_support::kBatchB;

// The same temporary file while its write is still going on, in another
// process, and once that process has been killed.
TEST(RawLeftovers, AWriteKilledMidwayIsGoneOnceTheStorageOpens) {
  test::TempDir temp;
  const std::filesystem::path month = layout::rawMonth(temp.path(), 2024y / 5);
  const std::filesystem::path batch = layout::rawFile(temp.path(), 2024y / 5, kBatchA);
  std::filesystem::create_directories(month);
  writeFile(batch, "earlier bytes");

  test::StoppedWrite write(batch);
  const std::vector<std::string> during = tree(month);
  // Two entries are the batch file and the temporary one. Without this check the test would pass
  // even if the write had never created a file to clean up.
  ASSERT_EQ(during.size(), 2u) << "the write has made no temporary file";
  { Storage inProgress(temp.path()); }
  EXPECT_EQ(tree(month), during) << "a write in progress lost its temporary file";

  // Once the process is dead, the kernel releases any lock it held on the temporary file. The name
  // is the same as before, so only the state of the writer can explain why the next opening
  // removes it.
  write.kill();
  Storage storage(temp.path());
  EXPECT_EQ(tree(month), std::vector<std::string>{batch.filename().string()});
  // The write was stopped before its rename, so the target still has its former bytes.
  EXPECT_EQ(readFile(batch), "earlier bytes");
}

enum class Kind {
  file,
  folder,
  symlink,  // to a file of the user's, elsewhere
  held,     // a file that a write still in progress holds
};

// The name also serves as the file's content, so a file that was swapped or rewritten is noticed
// as well as one that was removed.
struct Entry {
  const char* folder;  // below the data folder
  std::string name;
  Kind kind;
  bool removed;
};

// Hidden names built from a batch id, as the raw files' temporary files are.
std::string hidden(const char* id, const char* rest) {
  std::string name = ".";
  return name.append(id).append(rest);
}

TEST(RawLeftovers, OpeningRemovesOnlyTemporaryFilesOfRawWrites) {
  const char* month = "raw/ios-app/2024/05";
  const char* linkedMonth = "raw/ios-app/2024/06";  // a symlink to a folder elsewhere
  // A removable name is a dot, a UUID in either letter case, ".json.", optionally the marker
  // "dovra-tmp-", and exactly six letters or digits. Most of the names to keep break one part of
  // that: "Ab12C" has five characters, "Ab12Cde" seven and "Ab_2Cd" an underscore. The folders,
  // symlinks and the held file have fitting names and are kept for what they are.
  const std::vector<Entry> entries = {
      {month, hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, true},
      {month, hidden("7C9E6679-7425-40DE-944B-E07FC1F90AE7", ".json.dovra-tmp-000000"), Kind::file,
       true},
      // The name that versions before the marker gave their temporary files.
      {month, hidden(kBatchB, ".json.q9Z0aB"), Kind::file, true},
      {month, std::string(kBatchA) + ".json", Kind::file, false},
      {month, hidden(kBatchA, ".json"), Kind::file, false},
      {month, hidden(kBatchA, ".json.Ab12C"), Kind::file, false},
      {month, hidden(kBatchA, ".json.Ab12Cde"), Kind::file, false},
      {month, hidden(kBatchA, ".json.Ab_2Cd"), Kind::file, false},
      {month, hidden(kBatchA, ".json.dovra-tmp-Ab12C"), Kind::file, false},
      {month, hidden(kBatchA, ".json.dovra-tmp-Ab12Cde"), Kind::file, false},
      {month, hidden(kBatchA, ".JSON.Ab12Cd"), Kind::file, false},
      {month, hidden(kBatchA, ".txt.Ab12Cd"), Kind::file, false},
      {month, std::string(kBatchA) + ".json.Ab12Cd", Kind::file, false},
      {month, std::string("x").append(hidden(kBatchA, ".json.Ab12Cd")), Kind::file, false},
      {month, hidden("0f8fad5b-d9cb-469f-a165-70867728950", ".json.Ab12Cd"), Kind::file, false},
      {month, hidden("0f8fad5b-d9cb-469f-a165-70867728950g", ".json.Ab12Cd"), Kind::file, false},
      {month, ".notes.json.Ab12Cd", Kind::file, false},
      {month, ".pair.key.dovra-tmp-Ab12Cd", Kind::file, false},
      {month, hidden(kBatchA, ".json.dovra-tmp-Zz99Zz"), Kind::folder, false},
      {month, hidden(kBatchA, ".json.dovra-tmp-Yy88Yy"), Kind::symlink, false},
      {month, hidden(kBatchA, ".json.Xx77Xx"), Kind::symlink, false},
      {month, hidden(kBatchA, ".json.dovra-tmp-Ww66Ww"), Kind::held, false},
      // Folders that are not month folders, or not really below the archive.
      {"raw/ios-app/2024", hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, false},
      {"raw/ios-app/2024/5", hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, false},
      {"raw/ios-app/2024/05/inner", hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, false},
      {"raw/ios-app", hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, false},
      {".", hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, false},
      {"db", hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, false},
      {linkedMonth, hidden(kBatchA, ".json.dovra-tmp-Ab12Cd"), Kind::file, false},
  };
  test::TempDir temp;
  // The data folder is one level down, so that "elsewhere" lies outside it and can only be reached
  // through a symlink.
  const std::filesystem::path data = temp.path() / "data", elsewhere = temp.path() / "elsewhere";
  std::filesystem::create_directories(elsewhere);
  writeFile(elsewhere / "mine", "the user's");
  std::filesystem::create_directories(data / "raw/ios-app/2024");
  // Made before the loop, so the entry listed under this month is written through the link and
  // really lands in "elsewhere".
  std::filesystem::create_directory_symlink(elsewhere, data / linkedMonth);
  std::vector<int> held;
  for (const Entry& entry : entries) {
    const std::filesystem::path path = data / entry.folder / entry.name;
    std::filesystem::create_directories(path.parent_path());
    if (entry.kind == Kind::folder) {
      // Gives the folder content of its own, so the check at the end can tell that it was kept
      // whole.
      std::filesystem::create_directories(path / "inside");
    } else if (entry.kind == Kind::symlink) {
      std::filesystem::create_symlink(elsewhere / "mine", path);
    } else {
      writeFile(path, entry.name);
    }
    if (entry.kind == Kind::held) {
      // A flock belongs to the open file description and not to the process. The storage opens the
      // file separately, so it meets this lock even though both run in the same process.
      held.push_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
    }
  }

  Storage storage(data);
  // Closing drops the locks, so it must wait until the storage has opened. Done earlier, the held
  // file would look like an abandoned one.
  for (int fd : held) ::close(fd);
  for (const Entry& entry : entries) {
    const std::filesystem::path path = data / entry.folder / entry.name;
    SCOPED_TRACE(path.string());
    // The status is that of the link itself and not of its target, so for a symlink this checks
    // that the link is still there.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), !entry.removed);
    if (!entry.removed && entry.kind == Kind::file) {
      EXPECT_EQ(readFile(path), entry.name);
    }
    if (entry.kind == Kind::folder) {
      EXPECT_TRUE(std::filesystem::exists(path / "inside"));
    }
  }
  // The symlinks point at this file and the linked month at its folder, so a cleanup that followed
  // either could have reached it.
  EXPECT_EQ(readFile(elsewhere / "mine"), "the user's");
}

}  // namespace
}  // namespace dovra

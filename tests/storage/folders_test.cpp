/*
 * Exercises three file system helpers against real temporary folders: an all-or-nothing file
 * replacement, recursive folder creation and a containment check for paths. Most of the write
 * tests compare the folder's listing as well as the file's bytes, so a leftover temporary file
 * fails them just as wrong content does. Each test builds its own folder and shares no state with
 * the others.
 */
#include "storage/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "paths/layout.h"
#include "tests/support/files.h"
#include "tests/support/instant.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using test::readFile;
using test::tree;
using test::writeFile;

TEST(WriteFileDurably, ReplacesTheWholeContentAndLeavesOnlyTheFile) {
  test::TempDir temp;
  const auto file = temp.path() / "batch.json";
  // The order matters, as each write replaces the one before: the empty content must clear
  // "first", and the last three bytes must not keep a tail of the 5 MiB. The explicit length 3
  // carries the NUL into the string, which would otherwise end at "a".
  for (const std::string& content :
       {std::string("first"), std::string(), std::string(5 << 20, 'z'), std::string("a\0b", 3)}) {
    SCOPED_TRACE(content.size());
    writeFileDurably(file, view(content));
    EXPECT_EQ(readFile(file), content);
    EXPECT_EQ(tree(temp.path()), std::vector<std::string>{"batch.json"});
  }
}

// The time is set on the temporary file, so it arrives with the rename; a
// time before 1970 needs the nanoseconds counted up from the whole second
// below it.
TEST(WriteFileDurably, GivesTheFileTheModificationTimeAsked) {
  using namespace std::chrono;
  test::TempDir temp;
  const auto file = temp.path() / "batch.json";
  // The 123 ns show whether precision is lost on the way: a time set in microseconds would drop
  // them. The second time lies 750 ms before the epoch, which is second -1 plus 250,000,000 ns.
  const system_clock::time_point times[] = {
      test::instant(2024, 4, 30, 23, 59, 59, 250) + nanoseconds(123),
      test::instant(1969, 12, 31, 23, 59, 59, 250),
  };
  for (const auto& time : times) {
    writeFileDurably(file, view("bytes"), time);
    EXPECT_EQ(file_clock::to_sys(std::filesystem::last_write_time(file)), time);
    EXPECT_EQ(tree(temp.path()), std::vector<std::string>{"batch.json"});
  }
}

// An in-place rewrite would change what an open reader of the old file sees;
// a rename gives readers the old inode or the new one, never a mix.
TEST(WriteFileDurably, ReplacesByRenameSoOpenReadersKeepTheOldFile) {
  test::TempDir temp;
  const auto file = temp.path() / "batch.json";
  writeFile(file, "old content");
  // Opened before the replacement, so the descriptor pins the old inode. Its number can't be given
  // to the new file meanwhile, which is what makes the comparison of inode numbers below
  // meaningful.
  const int reader = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  struct stat before {};
  ASSERT_EQ(::fstat(reader, &before), 0);

  writeFileDurably(file, view("new"));

  char buffer[32] = {};
  const ssize_t got = ::pread(reader, buffer, sizeof buffer, 0);
  ::close(reader);
  // A failed read returns -1, which becomes an empty string here instead of a huge length.
  EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "old content");
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);
  EXPECT_EQ(readFile(file), "new");
}

TEST(WriteFileDurably, FailureKeepsTheOldStateAndNoTemporaryFile) {
  struct Case {
    const char* name;
    // Runs before the listing is taken, so the obstacle it builds belongs to the state that must
    // survive.
    std::function<std::filesystem::path(const std::filesystem::path&)> prepare;  // gives the target
    bool needsPermissions;
  };
  const Case cases[] = {
      {"target is a folder",
       [](const auto& dir) {
         // The inner folder makes the target non-empty, so a target cleared away to make room
         // would show in the listing.
         std::filesystem::create_directories(dir / "batch.json" / "inside");
         return dir / "batch.json";
       },
       false},
      {"folder is missing", [](const auto& dir) { return dir / "missing" / "batch.json"; }, false},
      {"folder is read-only",
       [](const auto& dir) {
         writeFile(dir / "batch.json", "old");
         // Without write permission no entry can be created or renamed in the folder, while
         // listing and reading still work for the checks. The old file itself keeps its
         // permissions.
         std::filesystem::permissions(
             dir, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         return dir / "batch.json";
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsPermissions && ::geteuid() == 0) {
      std::cout << "skipped \"" << c.name << "\": root ignores folder permissions\n";
      continue;
    }
    test::TempDir temp;
    const auto target = c.prepare(temp.path());
    const auto before = tree(temp.path());
    const std::string old = std::filesystem::is_regular_file(target) ? readFile(target) : "";
    try {
      writeFileDurably(target, view("new content"));
      // This failure isn't fatal, so the state checks after the try block still run. An exception
      // of another type isn't caught and fails the test by itself.
      ADD_FAILURE() << "no error";
    } catch (const std::filesystem::filesystem_error& error) {
      EXPECT_NE(error.code().value(), 0);
    }
    EXPECT_EQ(tree(temp.path()), before);
    if (std::filesystem::is_regular_file(target)) {
      EXPECT_EQ(readFile(target), old);
    }
  }
}

TEST(CreateFoldersDurably, CreatesWhatIsMissingAndAcceptsWhatExists) {
  test::TempDir temp;
  // The month lies several levels down, so one call has to create a whole chain of folders.
  const std::filesystem::path deep = layout::rawMonth(temp.path(), std::chrono::year{2025} / 1);
  createFoldersDurably(deep);
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  writeFile(deep / "kept.json", "x");
  createFoldersDurably(deep);
  // Here the existing folder is an ancestor that was made on the way to the month, not the end of
  // the path.
  createFoldersDurably(temp.path() / "raw");
  EXPECT_EQ(readFile(deep / "kept.json"), "x");

  writeFile(temp.path() / "file", "in the way");
  EXPECT_THROW(createFoldersDurably(temp.path() / "file/below"), std::filesystem::filesystem_error);
}

// No spelling of a path inside the folder passes for one outside it, and a
// sibling whose name merely starts like the folder's is outside.
TEST(LiesInside, SeesThroughDotsSymlinksAndNamePrefixes) {
  test::TempDir temp;
  const std::filesystem::path data = temp.path() / "data";
  std::filesystem::create_directories(data / "db");
  // This sibling has to exist, because one case climbs out of it with "..".
  std::filesystem::create_directories(temp.path() / "data2");
  // The link sits outside the data folder but leads into it: "link/out" resolves to "data/db/out",
  // which is inside although nothing exists there yet.
  std::filesystem::create_directory_symlink(data / "db", temp.path() / "link");
  const struct {
    std::filesystem::path path;
    bool inside;
  } cases[] = {
      {data, true},
      {data / "db", true},
      {data / "not yet" / "made", true},
      {temp.path() / "data2" / ".." / "data" / "db", true},
      {temp.path() / "link" / "out", true},
      {temp.path() / "data2", false},
      {temp.path(), false},
      {temp.path() / "elsewhere", false},
  };
  for (const auto& each : cases) {
    EXPECT_EQ(liesInside(each.path, data), each.inside) << each.path;
  }
}

}  // namespace
}  // namespace dovra

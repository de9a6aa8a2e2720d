#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "paths/layout.h"
#include "storage/raw_archive.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kBatch = "6f1c9b0e-3d5a-4c7e-9b2f-0a1d2c3e4f5a";
constexpr const char* kContent = "{\"batch\":1}";

// Whatever may stand where a raw file belongs: only a regular file opens,
// and nothing waits on a FIFO or reads through a link.
TEST(RawFileOpening, OnlyARegularFileOpensAndNothingWaits) {
  test::TempDir temp;
  const fs::path elsewhere = temp.path() / "elsewhere.json";
  test::writeFile(elsewhere, kContent);
  const struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<std::errc> refused;  // nothing: it opens
  } cases[] = {
      {"a regular file", [](const fs::path& at) { test::writeFile(at, kContent); }, std::nullopt},
      {"nothing", [](const fs::path&) {}, std::errc::no_such_file_or_directory},
      {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); },
       RawFile::notRegular},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }, RawFile::notRegular},
      {"a symlink to a batch file", [&](const fs::path& at) { fs::create_symlink(elsewhere, at); },
       std::errc::too_many_symbolic_link_levels},
      {"a symlink to a FIFO",
       [&](const fs::path& at) {
         ASSERT_EQ(::mkfifo((temp.path() / "fifo").c_str(), 0600), 0);
         fs::create_symlink(temp.path() / "fifo", at);
       },
       std::errc::too_many_symbolic_link_levels},
  };
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path at = temp.path() / ("case-" + std::to_string(number++) + ".json");
    c.make(at);
    try {
      const RawFile raw(at);
      ASSERT_FALSE(c.refused);
      EXPECT_EQ(raw.size(), std::string(kContent).size());
      const Bytes bytes = raw.read();
      EXPECT_EQ(std::string(bytes.begin(), bytes.end()), kContent);
    } catch (const fs::filesystem_error& error) {
      ASSERT_TRUE(c.refused) << error.what();
      EXPECT_EQ(error.code(), std::make_error_condition(*c.refused)) << error.what();
      EXPECT_EQ(error.path1(), at);
    }
  }
}

// Times a system_clock time can hold come as they are; beyond 2262 nothing.
TEST(RawFileOpening, AModificationTimePast2262IsNoTime) {
  test::TempDir temp;
  const fs::path file = temp.path() / "file.json";
  test::writeFile(file, kContent);
  const struct {
    std::int64_t seconds;  // since the epoch
    bool representable;
  } cases[] = {{1714917787, true}, {9223372035, true}, {9223372037, false}, {253402300799, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(c.seconds), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    const auto modified = RawFile(file).modified();
    ASSERT_EQ(modified.has_value(), c.representable);
    if (modified) {
      EXPECT_EQ(modified->time_since_epoch(), std::chrono::seconds(c.seconds));
    }
  }
}

// A row's raw_path names where the data folder was when the batch came;
// after a move the file is found by its last three parts in the current one.
TEST(StoredRawFiles, AreFoundWhereTheDataFolderIsNow) {
  test::TempDir temp;
  const fs::path data = temp.path() / "data";
  const fs::path here = layout::rawFile(data, 2024y / 5, kBatch);
  test::writeFile(here, kContent);
  test::writeFile(temp.path() / "old" / "notes.json", "not a raw file");
  const fs::path gone = temp.path() / "gone/raw/ios-app/2024/05" / (std::string(kBatch) + ".json");
  const fs::path fifo = layout::rawFile(data, 2024y / 6, kBatch);
  fs::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct Case {
    const char* name;
    fs::path stored;
    std::optional<fs::path> opened;  // nothing: refused with `error`
    std::errc error = std::errc::no_such_file_or_directory;
  } cases[] = {
      {"where it was stored", here, here},
      {"relative to the data folder", fs::relative(here, data), here},
      {"moved with the data folder", gone, here},
      {"moved, but no longer in the archive",
       temp.path() / "gone/raw/ios-app/2024/04" / (std::string(kBatch) + ".json"), std::nullopt},
      {"not named as a raw file", temp.path() / "gone/2024/05/notes.json", std::nullopt},
      {"a month that is no month",
       temp.path() / "gone/raw/ios-app/2024/.." / (std::string(kBatch) + ".json"), std::nullopt},
      // What stands at the stored path is taken as it is: no other file is
      // looked for.
      {"stored, but not a regular file", fifo, std::nullopt, RawFile::notRegular},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const RawFile raw = openStoredRaw(c.stored, data);
      ASSERT_TRUE(c.opened);
      EXPECT_EQ(raw.path(), *c.opened);
    } catch (const fs::filesystem_error& error) {
      ASSERT_FALSE(c.opened) << error.what();
      EXPECT_EQ(error.code(), std::make_error_condition(c.error)) << error.what();
    }
  }
}

}  // namespace
}  // namespace dovra

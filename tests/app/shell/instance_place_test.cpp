/*
 * Checks where a running copy keeps its lock, its socket and the record of where that socket is,
 * and which folders it accepts for them. The tests work on real folders below temporary ones:
 * make() puts a folder, link or file in place with a given owner and mode, and pathOfLength()
 * stretches a path until a socket no longer fits. They go from the check of the state folder,
 * through the choice of the socket's place, to two instances that must find each other although
 * their places were chosen differently.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>

#include "app/shell/single_instance.h"
#include "paths/layout.h"
#include "tests/app/qt_wait.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

// Uses lstat, so a symbolic link is reported itself and not followed. The mask drops the file type
// and keeps the permission bits. A path that can't be read gives 0, which fails a comparison with
// 0700 or 0600.
unsigned modeOf(const fs::path& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// A folder below `root` whose path is `length` characters long.
fs::path pathOfLength(const fs::path& root, std::size_t length) {
  // The 1 is for the slash. With a root of 20 characters and a length of 100, base is 21 and 79
  // letters are added: 20 + 1 + 79 = 100. When the root leaves no room, one letter is still added
  // and the path comes out longer than asked.
  const std::size_t base = root.native().size() + 1;
  return root / std::string(length > base ? length - base : 1, 'd');
}

// What stands at a path before the code under test looks at it.
enum class Made { missing, owned, readable, groupWritable, symlink, file, anotherUsers };

// Makes `made` at `path`; false when that needs root and this is not.
bool make(Made made, const fs::path& path) {
  switch (made) {
    case Made::missing:
      return true;
    case Made::owned:
    case Made::readable:
    case Made::groupWritable:
    case Made::anotherUsers:
      fs::create_directories(path);
      // Set explicitly, because the umask has a say in the mode a new folder gets. Another user's
      // folder is 0700 like an owned one, so the owner is the only difference.
      fs::permissions(path, made == Made::readable        ? fs::perms(0755)
                            : made == Made::groupWritable ? fs::perms(0770)
                                                          : fs::perms(0700));
      // chown is tried only for another user's folder. Without root it fails, and the false tells
      // the caller to skip.
      return made != Made::anotherUsers || ::chown(path.c_str(), 65534, 65534) == 0;
    case Made::symlink:
      // The target is a folder that would be accepted by itself, so a refusal can only come from
      // the link.
      make(Made::owned, path.string() + ".target");
      fs::create_symlink(path.string() + ".target", path);
      return true;
    case Made::file:
      std::ofstream(path).put('x');
      return true;
  }
  return false;
}

// Each refused case has one thing wrong with it, and the reason in the table must be the end of
// the error's text, so the cases can't pass on each other's refusals.
TEST(StateFolderCheck, OnlyAFolderOfThisUserThatNoOneElseMayWriteIsUsed) {
  const struct {
    const char* name;
    Made made;
    const char* why;  // nothing: used
  } cases[] = {
      {"missing: made, with its parents", Made::missing, nullptr},
      {"this user's, 0700", Made::owned, nullptr},
      {"this user's, readable by others", Made::readable, nullptr},
      {"writable by the group", Made::groupWritable, "other users may write to it"},
      {"a symbolic link to a folder of this user's", Made::symlink, "it is a symbolic link"},
      {"a file", Made::file, "it is not a folder"},
      {"another user's", Made::anotherUsers, "it belongs to another user"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    const fs::path folder = root.path() / "state/dovra";
    fs::create_directories(folder.parent_path());
    // GTEST_SKIP leaves the whole test, not just this round. The case that needs root therefore
    // stands last, and a new case belongs above it.
    if (!make(c.made, folder)) GTEST_SKIP() << "giving a folder to another user needs root";
    if (c.why == nullptr) {
      EXPECT_NO_THROW(openStateFolder(folder));
      // The mode is checked only for a folder that openStateFolder made itself; the one readable
      // by others is accepted with its 0755.
      if (c.made == Made::missing) {
        EXPECT_EQ(modeOf(folder), 0700u);
      }
      continue;
    }
    try {
      openStateFolder(folder);
      // Reached only when nothing was thrown.
      ADD_FAILURE() << "the folder was taken";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), "cannot use the state folder " + folder.string() + ": " + c.why);
    }
  }
}

// The socket goes to the runtime folder when that is private and the path
// fits, else to the state folder, else to a new private folder of its own.
TEST(SocketPlace, TheFirstPlaceWhosePathFits) {
  enum Where { runtime, state, madeFolder };
  const struct {
    const char* name;
    std::optional<Made> runtime;  // nothing: unset
    // Lengths are those of the folder alone, and the slash and the socket's name come on top: 85
    // still fits and 100 does not. A longer socket name could turn the row with 85 around.
    std::size_t runtimeLength;    // 0: short
    std::size_t stateLength;      // 0: short
    bool stateOpen;               // others may enter the state folder
    Where where;
  } cases[] = {
      {"a private runtime folder", Made::owned, 0, 0, false, runtime},
      {"no runtime folder", std::nullopt, 0, 0, false, state},
      {"a runtime folder others may enter", Made::readable, 0, 0, false, state},
      {"a runtime folder that is a link", Made::symlink, 0, 0, false, state},
      {"a runtime folder too long for a socket", Made::owned, 100, 0, false, state},
      {"a runtime folder just short enough", Made::owned, 85, 0, false, runtime},
      {"both too long", Made::owned, 100, 100, false, madeFolder},
      {"no runtime folder, the state folder too long", std::nullopt, 0, 200, false, madeFolder},
      {"no runtime folder, a state folder others may enter", std::nullopt, 0, 0, true, madeFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    test::TempDir temporary;
    // For 85 to be met exactly, the temporary root may itself have at most 83 characters: a slash
    // and one letter make up the rest.
    const fs::path runtimePath =
        c.runtimeLength ? pathOfLength(root.path(), c.runtimeLength) : root.path() / "run";
    // The extra "s" keeps a long state folder apart from a long runtime folder, which lies
    // directly below the root.
    const fs::path statePath =
        c.stateLength ? pathOfLength(root.path() / "s", c.stateLength) : root.path() / "state";
    if (c.runtime) make(*c.runtime, runtimePath);
    openStateFolder(statePath);
    // Opened up after openStateFolder has made it. A mode of 0755 is good enough for a state
    // folder, but not for one that holds the socket.
    if (c.stateOpen) fs::permissions(statePath, fs::perms(0755));
    const std::optional<fs::path> given =
        c.runtime ? std::optional<fs::path>(runtimePath) : std::nullopt;
    const InstancePaths paths = socketPlace(statePath, given, temporary.path());
    // The lock and the record stay in the state folder wherever the socket goes, so that starts
    // which choose different sockets still share them.
    EXPECT_EQ(paths.lock, statePath / layout::kInstanceLock);
    EXPECT_EQ(paths.record, statePath / layout::kSocketRecord);
    EXPECT_LE(paths.socket.native().size(), kLongestSocketPath) << paths.socket;
    switch (c.where) {
      case runtime:
        EXPECT_EQ(paths.socket.parent_path(), runtimePath);
        // socketFolder is set only when a folder was made for the socket alone.
        EXPECT_TRUE(paths.socketFolder.empty());
        break;
      case state:
        EXPECT_EQ(paths.socket.parent_path(), statePath);
        EXPECT_TRUE(paths.socketFolder.empty());
        break;
      case madeFolder:
        EXPECT_EQ(paths.socket.parent_path(), paths.socketFolder);
        EXPECT_EQ(paths.socketFolder.parent_path(), temporary.path());
        EXPECT_EQ(modeOf(paths.socketFolder), 0700u);
        break;
    }
  }
}

// Both homes are given the same runtime folder, so only the file name can keep their sockets
// apart. Asking twice for one home shows that no random part goes into it.
TEST(SocketPlace, TheNameTellsHomesApartAndStaysForOneHome) {
  test::TempDir run;
  const auto name = [&](const fs::path& state) {
    return socketPlace(state, run.path()).socket.filename();
  };
  EXPECT_EQ(name("/home/alice/.local/state/dovra"), name("/home/alice/.local/state/dovra"));
  EXPECT_NE(name("/home/alice/.local/state/dovra"), name("/home/bob/.local/state/dovra"));
}

// Starts of one home meet whatever their runtime folder: the later one reads
// where the running one listens from the file beside the lock.
TEST(InstancePlace, ALaterStartWithAnotherRuntimeFolderFindsTheRunningOne) {
  const struct {
    const char* name;
    bool firstRuntime;
    bool laterRuntime;
    std::size_t stateLength;  // 0: short
  } cases[] = {
      {"the first with a runtime folder, the later without", true, false, 0},
      {"the first without, the later with one", false, true, 0},
      {"both with their own runtime folder", true, true, 0},
      {"neither, the state folder too long for a socket", false, false, 150},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir root;
    test::TempDir temporary;
    const fs::path state =
        c.stateLength ? pathOfLength(root.path() / "s", c.stateLength) : root.path() / "state";
    const auto runtime = [&](bool given, const char* name) -> std::optional<fs::path> {
      if (!given) return std::nullopt;
      make(Made::owned, root.path() / name);
      return root.path() / name;
    };
    // Both places are worked out before either instance claims, so the later one has no record to
    // go by yet and must find the running copy when it claims.
    InstancePaths firstPaths =
        InstancePaths::place(state, runtime(c.firstRuntime, "run1"), temporary.path());
    InstancePaths laterPaths =
        InstancePaths::place(state, runtime(c.laterRuntime, "run2"), temporary.path());
    int shows = 0;
    {
      // The block ends the first instance before the checks below, which look at what it leaves
      // behind.
      SingleInstance first(firstPaths);
      ASSERT_EQ(first.claim(), Claim::first) << first.failure();
      first.onShowRequest([&](const Launch&) { ++shows; });
      EXPECT_EQ(modeOf(firstPaths.record), 0600u);
      // The later claim runs on a thread of its own while this one keeps the event loop turning
      // for the first instance; made here, it would hold that loop up. Waiting 0 s only asks
      // whether the claim is done.
      auto later = std::async(std::launch::async, [&] {
        SingleInstance instance(laterPaths);
        return instance.claim();
      });
      ASSERT_TRUE(
          test::processUntil([&] { return later.wait_for(0s) == std::future_status::ready; }));
      EXPECT_EQ(later.get(), Claim::shown);
      EXPECT_EQ(shows, 1);
    }
    EXPECT_FALSE(fs::exists(firstPaths.record)) << "the record outlived the running copy";
    // In the last case neither the runtime nor the state folder can hold the socket, so this also
    // covers the folders made for it.
    EXPECT_TRUE(fs::is_empty(temporary.path())) << "a folder made for a socket was left";
  }
}

}  // namespace
}  // namespace dovra

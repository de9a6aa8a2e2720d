#include "app/shell/single_instance.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <cctype>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/qt_wait.h"
#include "tests/app/shell/launch_print.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Claim = SingleInstance::Claim;

struct Outcome {
  Claim claim;
  std::string failure;
};

// The running instance lives on the main thread, whose event loop answers;
// a later start blocks, so it runs on a thread of its own, as it would in a
// process of its own.
class SingleInstanceTest : public ::testing::Test {
 protected:
  std::future<Outcome> laterStart(std::chrono::milliseconds patience = SingleInstance::kPatience,
                                  Launch launch = {}) {
    return std::async(std::launch::async, [paths = paths, patience, launch] {
      SingleInstance later(paths, patience);
      later.handOver(launch);
      const Claim claim = later.claim();
      return Outcome{claim, later.failure()};
    });
  }

  // Runs the event loop until the later start has settled.
  static Claim settle(std::future<Outcome>& start) {
    EXPECT_TRUE(
        test::processUntil([&] { return start.wait_for(0s) == std::future_status::ready; }));
    return start.get().claim;
  }

  // Claims the first instance, counting the show requests it answers.
  void runFirst(SingleInstance& first) {
    ASSERT_EQ(first.claim(), Claim::first) << first.failure();
    first.onShowRequest(counter());
  }
  std::function<void(const Launch&)> counter() {
    return [this](const Launch& launch) {
      ++shows;
      handed = launch;
    };
  }

  test::TempDir runtime;
  InstancePaths paths = InstancePaths::in(runtime.path());
  int shows = 0;
  Launch handed;
};

TEST_F(SingleInstanceTest, ALaterStartHasTheRunningOneShowItsWindow) {
  SingleInstance first(paths);
  runFirst(first);
  EXPECT_TRUE(fs::exists(paths.lock));
  ASSERT_TRUE(fs::is_socket(paths.socket));
  const fs::perms others = fs::perms::group_all | fs::perms::others_all;
  EXPECT_EQ(fs::status(paths.socket).permissions() & others, fs::perms::none);
  EXPECT_EQ(fs::status(paths.lock).permissions() & others, fs::perms::none);

  for (int start = 1; start <= 2; ++start) {
    auto later = laterStart();
    EXPECT_EQ(settle(later), Claim::shown);
    EXPECT_EQ(shows, start);
  }
}

TEST_F(SingleInstanceTest, TheLauncherTokensOfALaterStartReachTheShow) {
  SingleInstance first(paths);
  runFirst(first);
  const Launch launch{.activationToken = "wl-7f3a", .startupId = "menu/dovra/4021-0-pc_TIME81234"};
  auto later = laterStart(SingleInstance::kPatience, launch);
  EXPECT_EQ(settle(later), Claim::shown);
  EXPECT_EQ(shows, 1);
  EXPECT_EQ(handed, launch);
}

// Requests as a peer writes them, in pieces with a pause between: the
// running copy answers each with what it carried.
TEST_F(SingleInstanceTest, RequestsInPiecesAndFromOlderStartsAreAnswered) {
  const struct {
    const char* name;
    std::vector<QByteArray> pieces;
    Launch launch;
  } requests[] = {
      {"an older start's line alone", {"show\n"}, {}},
      {"a whole request at once",
       {"show\ndesktop-startup-id x_TIME9\n\n"},
       {.activationToken = "", .startupId = "x_TIME9"}},
      {"the fields after the first line",
       {"show\n", "xdg-activation-token t-1\n", "\n"},
       {.activationToken = "t-1", .startupId = ""}},
      {"a line cut in two",
       {"sh", "ow\nxdg-activation-", "token t-2\n\n"},
       {.activationToken = "t-2", .startupId = ""}},
  };
  SingleInstance first(paths);
  runFirst(first);
  for (const auto& request : requests) {
    SCOPED_TRACE(request.name);
    handed = {.activationToken = "left over", .startupId = ""};
    const int before = shows;
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(paths.socket.string()));
    ASSERT_TRUE(socket.waitForConnected(1000));
    for (const QByteArray& piece : request.pieces) {
      socket.write(piece);
      socket.flush();
      // Shorter than the wait for an older start's line.
      test::processUntil([] { return false; }, 60ms);
    }
    EXPECT_TRUE(test::processUntil([&] { return socket.canReadLine(); }));
    EXPECT_EQ(socket.readLine(), "shown\n");
    EXPECT_EQ(shows, before + 1);
    EXPECT_EQ(handed, request.launch);
  }
}

// A running copy from before the tokens were handed over reads one line and
// compares it with "show\n"; a later start of today still has it show.
TEST_F(SingleInstanceTest, AnOlderRunningCopyStillShowsForALaterStart) {
  QLockFile held(QString::fromStdString(paths.lock.string()));
  ASSERT_TRUE(held.tryLock(0));
  QLocalServer older;
  ASSERT_TRUE(older.listen(QString::fromStdString(paths.socket.string())));
  std::ofstream(paths.record) << paths.socket.string() << '\n';
  QObject::connect(&older, &QLocalServer::newConnection, [&] {
    QLocalSocket* peer = older.nextPendingConnection();
    QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer] {
      if (!peer->canReadLine()) return;
      if (peer->readLine(17) == "show\n") {
        ++shows;
        peer->write("shown\n");
      }
      peer->disconnectFromServer();
    });
  });
  const Launch launch{.activationToken = "wl-1", .startupId = "id_TIME1"};
  auto later = laterStart(SingleInstance::kPatience, launch);
  EXPECT_EQ(settle(later), Claim::shown);
  EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, RequestsWaitUntilTheWindowCanBeShown) {
  SingleInstance first(paths);
  ASSERT_EQ(first.claim(), Claim::first);
  auto later = laterStart();
  // The event loop runs, but nothing could show a window yet.
  test::processUntil([] { return false; }, 200ms);
  EXPECT_NE(later.wait_for(0s), std::future_status::ready);

  first.onShowRequest(counter());
  EXPECT_EQ(settle(later), Claim::shown);
  EXPECT_EQ(shows, 1);
}

TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerFailsTheLaterStart) {
  SingleInstance first(paths);
  runFirst(first);
  // The main thread waits without running its event loop, as a hung
  // instance would.
  auto later = laterStart(300ms);
  ASSERT_EQ(later.wait_for(test::kPatience), std::future_status::ready);
  const Outcome outcome = later.get();
  EXPECT_EQ(outcome.claim, Claim::failed);
  EXPECT_NE(outcome.failure.find(paths.lock.string()), std::string::npos) << outcome.failure;
  EXPECT_EQ(shows, 0);
}

TEST_F(SingleInstanceTest, AStartDuringTeardownWaitsForTheLock) {
  auto first = std::make_unique<SingleInstance>(paths);
  runFirst(*first);
  // The event loop has ended: the app and its receiver are being torn down.
  ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit"));
  EXPECT_FALSE(fs::exists(paths.socket));

  auto later = laterStart();
  test::processUntil([] { return false; }, 200ms);
  EXPECT_NE(later.wait_for(0s), std::future_status::ready);
  first.reset();
  EXPECT_EQ(settle(later), Claim::first);
  EXPECT_EQ(shows, 0);
}

// What an instance can leave in the folder, and a start after it: the next
// start is the first, and a later start has it show its window.
struct Leftover {
  const char* name;
  void (*before)(const InstancePaths&);        // before the next start
  void (*whileRunning)(const InstancePaths&);  // while the next one runs
};

void leaveNothing(const InstancePaths&) {}

// An instance that ended as it should removes its lock and its socket.
void goneInstance(const InstancePaths& paths) {
  {
    SingleInstance gone(paths);
    ASSERT_EQ(gone.claim(), Claim::first) << gone.failure();
  }
  EXPECT_FALSE(fs::exists(paths.lock));
  EXPECT_FALSE(fs::exists(paths.socket));
}

// A socket file that was bound and never removed, as a killed instance
// leaves it: connecting to it is refused. The next start replaces it.
void staleSocket(const InstancePaths& paths) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, paths.socket.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
}

// A lock that looks a day old still belongs to the instance holding it: it
// is not taken over.
void dayOldLock(const InstancePaths& paths) {
  const timeval dayAgo{.tv_sec = ::time(nullptr) - 24 * 3600, .tv_usec = 0};
  const timeval times[2] = {dayAgo, dayAgo};
  ASSERT_EQ(::utimes(paths.lock.c_str(), times), 0);
}

class LeftoverTest : public SingleInstanceTest, public ::testing::WithParamInterface<Leftover> {};

TEST_P(LeftoverTest, AStartAfterItIsTheFirstAndAnswers) {
  GetParam().before(paths);
  if (HasFatalFailure()) return;
  SingleInstance first(paths);
  runFirst(first);
  GetParam().whileRunning(paths);
  if (HasFatalFailure()) return;
  auto later = laterStart();
  EXPECT_EQ(settle(later), Claim::shown);
  EXPECT_EQ(shows, 1);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, LeftoverTest,
                         ::testing::Values(Leftover{"GoneInstance", goneInstance, leaveNothing},
                                           Leftover{"StaleSocket", staleSocket, leaveNothing},
                                           Leftover{"DayOldLock", leaveNothing, dayOldLock}),
                         [](const ::testing::TestParamInfo<Leftover>& info) {
                           return std::string(info.param.name);
                         });

TEST_F(SingleInstanceTest, PeersThatAreNotAStartDoNotStopTheAnswers) {
  enum Then { leaves, stays, isDropped };
  const struct {
    const char* name;
    QByteArray says;
    Then then;
  } peers[] = {
      {"a start that gave up", "show\n", leaves},
      {"a silent peer", "", stays},
      {"an unknown request", "hello\n", isDropped},
      {"a request without an end", QByteArray(64, 'x'), isDropped},
  };
  SingleInstance first(paths);
  runFirst(first);
  for (const auto& peer : peers) {
    SCOPED_TRACE(peer.name);
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(paths.socket.string()));
    ASSERT_TRUE(socket.waitForConnected(1000));
    socket.write(peer.says);
    socket.flush();
    if (peer.then == leaves) {
      socket.abort();
      test::processUntil([] { return false; }, 50ms);
    } else if (peer.then == isDropped) {
      EXPECT_TRUE(
          test::processUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
      EXPECT_EQ(socket.readAll(), QByteArray());
    }
    auto later = laterStart();
    EXPECT_EQ(settle(later), Claim::shown);
  }
}

// The folder of the lock and the socket.
enum class Entry {
  missing,
  relative,      // a relative path (only for the runtime folder)
  owned,         // a folder of this user's with mode 0700
  open,          // the same with mode 0755
  symlink,       // a symbolic link to an owned folder
  file,          // a plain file
  anotherUsers,  // a folder with mode 0700 of another user
};

struct FolderCase {
  const char* name;
  Entry runtime;
  Entry fallback;
  enum { runtime_, fallback_, refused } chosen;
};

class InstanceFolderTest : public ::testing::TestWithParam<FolderCase> {
 protected:
  // Makes `entry` at `path`; the path to pass, or nothing for a runtime
  // folder that is not set.
  std::optional<fs::path> make(Entry entry, const fs::path& path) {
    switch (entry) {
      case Entry::missing:
        return std::nullopt;
      case Entry::relative:
        return fs::path("run");
      case Entry::owned:
      case Entry::open:
      case Entry::anotherUsers:
        fs::create_directory(path);
        fs::permissions(path, entry == Entry::open ? fs::perms(0755) : fs::perms(0700));
        if (entry == Entry::anotherUsers && ::chown(path.c_str(), 65534, 65534) != 0)
          cannotChown = true;
        return path;
      case Entry::symlink:
        make(Entry::owned, path.string() + ".target");
        fs::create_symlink(path.string() + ".target", path);
        return path;
      case Entry::file:
        std::ofstream(path).put('x');
        return path;
    }
    return std::nullopt;
  }

  test::TempDir root;
  bool cannotChown = false;
};

TEST_P(InstanceFolderTest, OnlyAFolderNoOneElseMayEnterIsUsed) {
  const FolderCase& c = GetParam();
  const fs::path fallback = root.path() / "fallback";
  const std::optional<fs::path> runtime = make(c.runtime, root.path() / "runtime");
  make(c.fallback, fallback);
  if (cannotChown) GTEST_SKIP() << "giving a folder to another user needs root";

  if (c.chosen == FolderCase::refused) {
    EXPECT_THROW(instanceFolder(runtime, fallback), std::runtime_error);
    return;
  }
  EXPECT_EQ(instanceFolder(runtime, fallback),
            c.chosen == FolderCase::runtime_ ? root.path() / "runtime" : fallback);
  if (c.chosen == FolderCase::fallback_) {
    struct stat status {};
    ASSERT_EQ(::lstat(fallback.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, InstanceFolderTest,
    ::testing::Values(
        FolderCase{"the runtime folder", Entry::owned, Entry::missing, FolderCase::runtime_},
        FolderCase{"no runtime folder", Entry::missing, Entry::missing, FolderCase::fallback_},
        FolderCase{"a relative runtime folder", Entry::relative, Entry::missing,
                   FolderCase::fallback_},
        FolderCase{"a runtime folder others may enter", Entry::open, Entry::missing,
                   FolderCase::fallback_},
        FolderCase{"a runtime folder that is a link", Entry::symlink, Entry::missing,
                   FolderCase::fallback_},
        FolderCase{"a runtime folder of another user", Entry::anotherUsers, Entry::missing,
                   FolderCase::fallback_},
        FolderCase{"a fallback made before", Entry::missing, Entry::owned, FolderCase::fallback_},
        FolderCase{"a fallback others may enter", Entry::missing, Entry::open, FolderCase::refused},
        FolderCase{"a fallback that is a link", Entry::missing, Entry::symlink,
                   FolderCase::refused},
        FolderCase{"a fallback that is a file", Entry::missing, Entry::file, FolderCase::refused},
        FolderCase{"a fallback of another user", Entry::missing, Entry::anotherUsers,
                   FolderCase::refused}),
    [](const ::testing::TestParamInfo<FolderCase>& info) {
      std::string name = info.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name;
    });

}  // namespace
}  // namespace dovra

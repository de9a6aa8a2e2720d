// The receiver's diary seen from outside: real loopback connections, each
// ending in one outcome, counted once with the peer it came from.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numeric>

#include "base/executor.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "paths/layout.h"
#include "receiver/receiver.h"
#include "tests/support/batches.h"
#include "tests/support/client.h"
#include "tests/support/instant.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using test::Client;

// The diary calls a receiver makes, from its queue's thread.
class DiaryWatch {
 public:
  void attach(Receiver& receiver) {
    receiver.diary = [this](const DiarySnapshot& snapshot) {
      std::lock_guard lock(mutex_);
      latest_ = snapshot;
      ++calls_;
      changed_.notify_all();
    };
  }

  // The latest snapshot once it satisfies `done`, or the latest one there
  // is when the patience runs out.
  template <class Condition>
  DiarySnapshot waitFor(Condition done) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, test::kPatience, [&] { return done(latest_); });
    return latest_;
  }

  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  DiarySnapshot latest_;
  int calls_ = 0;
};

std::int64_t total(const DiarySnapshot& snapshot) {
  return std::accumulate(snapshot.outcomes.begin(), snapshot.outcomes.end(), std::int64_t{0},
                         [](std::int64_t sum, const OutcomeEntry& e) { return sum + e.count; });
}

const auto kNow = test::instant(2025, 1, 31, 23, 30, 0, 0);

class DiaryTest : public ::testing::Test {
 protected:
  // Declared first, so it goes last, after everything that runs on it.
  Executor executor;

  // A receiver that takes every connection to come from the played peer.
  void start(ReceiverOptions options = {}) {
    options.port = 0;
    options.clock = [] { return kNow; };
    options.peer = [this](const transport::Connection&) {
      std::lock_guard lock(peerMutex);
      return IpAddress::parse(playedPeer);
    };
    receiver = Receiver::make(executor, folder.path(), key, std::move(options));
    watch.attach(*receiver);
    receiver->start();
    ASSERT_TRUE(test::waitUntil([&] { return receiver->port() != 0; }));
    port = receiver->port();
  }

  void play(const std::string& peer) {
    std::lock_guard lock(peerMutex);
    playedPeer = peer;
  }

  Bytes sealed(const std::string& plaintext, const LinkKey& with) {
    return *DovraLink::seal(view(plaintext), with);
  }

  // All that comes back on a new connection that sends `bytes`, once the
  // receiver has closed it.
  Bytes exchange(ByteView bytes) {
    Client client(port);
    client.send(bytes);
    bool closed = false;
    Bytes reply = client.readUntilClose(10s, &closed);
    EXPECT_TRUE(closed) << "the receiver must close every connection";
    return reply;
  }

  DiarySnapshot waitForCount(Outcome outcome, std::int64_t count) {
    return watch.waitFor([&](const DiarySnapshot& s) { return s[outcome].count == count; });
  }

  test::TempDir folder;
  LinkKey key = crypto::randomKey();
  std::mutex peerMutex;
  std::string playedPeer = "127.0.0.1";
  DiaryWatch watch;
  std::shared_ptr<Receiver> receiver;
  std::uint16_t port = 0;
};

struct FrameCase {
  const char* name;
  Outcome outcome;
  const char* peer;
  Bytes request;
  bool acknowledged;
  std::optional<DovraError::Reason> reason;
};

// One connection per outcome, in one receiver's life: each is counted once,
// under its own outcome only, with its peer and time.
TEST_F(DiaryTest, EachOutcomeIsCountedOnceWithItsPeer) {
  ReceiverOptions options;
  options.connectionLimit = 1;
  options.deadline = 1s;
  start(options);
  const LinkKey old = key;
  key = crypto::randomKey();
  receiver->rotate(key);

  const std::string batch = test::batchJson("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b");
  const FrameCase frames[] = {
      {"stored", Outcome::stored, "192.168.1.11", DovraLink::frame(sealed(batch, key)), true, {}},
      {"already stored",
       Outcome::alreadyStored,
       "192.168.1.12",
       DovraLink::frame(sealed(batch, key)),
       true,
       {}},
      {"probe", Outcome::probe, "fe80::13", DovraLink::frame(sealed("", key)), true, {}},
      {"length 27", Outcome::noFrame, "10.0.0.14", DovraLink::frame(Bytes(27, 0)), false, {}},
      {"previous key",
       Outcome::previousKey,
       "192.168.1.15",
       DovraLink::frame(sealed("", old)),
       false,
       {}},
      {"unknown key",
       Outcome::unknownKey,
       "192.168.1.16",
       DovraLink::frame(sealed("", crypto::randomKey())),
       false,
       {}},
      {"not json", Outcome::refused, "192.168.1.17", DovraLink::frame(sealed("{not json", key)),
       false, DovraError::Reason::notJson},
      // The raw archive's folder is made a file before this one.
      {"raw archive blocked", Outcome::writeFailed, "192.168.1.18",
       DovraLink::frame(sealed(test::batchJson("0a5e7c1d-2222-4b2c-9d3e-000000000002"), key)),
       false, DovraError::Reason::otherFiles},
  };
  std::int64_t seen = 0;
  for (const FrameCase& c : frames) {
    SCOPED_TRACE(c.name);
    if (c.outcome == Outcome::writeFailed) {
      const auto archive = layout::rawArchive(folder.path());
      std::filesystem::remove_all(archive);
      std::ofstream(archive) << "in the way";
    }
    play(c.peer);
    EXPECT_EQ(exchange(c.request).empty(), !c.acknowledged);
    const DiarySnapshot snapshot = waitForCount(c.outcome, 1);
    EXPECT_EQ(total(snapshot), ++seen) << "counted under one outcome only";
    EXPECT_EQ(snapshot[c.outcome].peer, c.peer);
    EXPECT_EQ(snapshot[c.outcome].last, kNow);
    EXPECT_EQ(snapshot[c.outcome].reason, c.reason);
  }

  // Refused before a byte is read; the mapped form reads as plain IPv4.
  play("::ffff:8.8.8.8");
  EXPECT_TRUE(exchange(DovraLink::frame(sealed("", key))).empty());
  EXPECT_EQ(waitForCount(Outcome::notHomeNetwork, 1)[Outcome::notHomeNetwork].peer, "8.8.8.8");

  // The one slot is held by an idle peer until its deadline; another is
  // refused meanwhile.
  play("192.168.1.21");
  Client idle(port);
  ASSERT_TRUE(test::waitUntil([&] { return receiver->active() == 1; }));
  play("192.168.1.22");
  EXPECT_TRUE(exchange(DovraLink::frame(sealed("", key))).empty());
  EXPECT_EQ(waitForCount(Outcome::busy, 1)[Outcome::busy].peer, "192.168.1.22");
  EXPECT_TRUE(idle.seesClose());
  const DiarySnapshot last = waitForCount(Outcome::timedOut, 1);
  EXPECT_EQ(last[Outcome::timedOut].peer, "192.168.1.21");

  EXPECT_EQ(total(last), static_cast<std::int64_t>(kOutcomes));
  for (const OutcomeEntry& entry : last.outcomes) EXPECT_EQ(entry.count, 1);
  // The batch came in over loopback, dialled as 127.0.0.1: a try-out on
  // this computer, which names no address a phone dials.
  EXPECT_EQ(last.lastBatchLocalAddress, std::nullopt);
  EXPECT_EQ(last[Outcome::stored].count, 1) << "it is still a stored batch";
}

// Only the key in force before the last rotation is recognised, and a frame
// under it is refused exactly like any other.
TEST_F(DiaryTest, OnlyTheKeyBeforeTheLastRotationCountsAsThePreviousKey) {
  const LinkKey first = key;
  const LinkKey second = crypto::randomKey();
  const LinkKey third = crypto::randomKey();
  start();
  const struct {
    const char* name;
    const LinkKey* rotateTo;  // nullptr: no rotation before this frame
    const LinkKey& sealedWith;
    Outcome outcome;
  } cases[] = {
      {"no rotation yet", nullptr, second, Outcome::unknownKey},
      {"the key before the rotation", &second, first, Outcome::previousKey},
      {"a key never used", nullptr, third, Outcome::unknownKey},
      {"two rotations back", &third, first, Outcome::unknownKey},
      {"one rotation back", nullptr, second, Outcome::previousKey},
  };
  std::int64_t previous = 0;
  std::int64_t unknown = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.rotateTo) receiver->rotate(*c.rotateTo);
    EXPECT_TRUE(exchange(DovraLink::frame(sealed("", c.sealedWith))).empty()) << "no reply";
    ++(c.outcome == Outcome::previousKey ? previous : unknown);
    const DiarySnapshot snapshot = watch.waitFor([&](const DiarySnapshot& s) {
      return s[Outcome::previousKey].count + s[Outcome::unknownKey].count == previous + unknown;
    });
    EXPECT_EQ(snapshot[Outcome::previousKey].count, previous);
    EXPECT_EQ(snapshot[Outcome::unknownKey].count, unknown);
  }
  EXPECT_EQ(receiver->active(), 0);
}

// A flood of refused connections reaches the callback a few times, at most
// once per interval, and the last call holds them all.
TEST_F(DiaryTest, ABurstOfRefusedConnectionsIsCoalesced) {
  start();
  play("8.8.8.8");
  constexpr int kBurst = 50;
  const auto begun = std::chrono::steady_clock::now();
  for (int i = 0; i < kBurst; ++i) Client stranger(port);
  const DiarySnapshot last = waitForCount(Outcome::notHomeNetwork, kBurst);
  const auto took = std::chrono::steady_clock::now() - begun;
  EXPECT_EQ(last[Outcome::notHomeNetwork].count, kBurst);
  EXPECT_EQ(last[Outcome::notHomeNetwork].peer, "8.8.8.8");
  // One call at once, then at most one per interval begun since.
  EXPECT_LE(watch.calls(), 2 + took / DiaryPacer::kInterval) << watch.calls();
}

}  // namespace
}  // namespace dovra

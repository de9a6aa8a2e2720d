#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "base/executor.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "link/timestamp.h"
#include "receiver/home_network.h"
#include "receiver/receiver.h"
#include "tests/support/batches.h"
#include "tests/support/client.h"
#include "tests/support/frame_header.h"
#include "tests/support/inspector.h"
#include "tests/support/patience.h"
#include "tests/support/recorder.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using test::Client;

const std::vector<std::string> kReady{"status ready", "count 0", "last none"};

// The numeric addresses of this computer's interfaces that are up, a
// link-local IPv6 one with its zone ("fe80::1%eth0").
std::vector<std::string> ownAddresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, ::freeifaddrs);
  std::vector<std::string> found;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || !(entry->ifa_flags & IFF_UP)) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    char host[NI_MAXHOST];
    if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) ==
        0) {
      found.emplace_back(host);
    }
  }
  return found;
}

class ConnectionTest : public ::testing::Test {
 protected:
  // Declared first, so it goes last, after everything that runs on it.
  Executor executor;

  void start(ReceiverOptions options = {}) {
    options.port = 0;
    receiver = Receiver::make(executor, folder.path(), key, std::move(options));
    recorder.attach(*receiver);
    receiver->start();
    ASSERT_EQ(recorder.waitFor(3), kReady);
    port = receiver->port();
  }

  Bytes sealed(const std::string& plaintext, const LinkKey& with) {
    return *DovraLink::seal(view(plaintext), with);
  }

  // Sends `bytes` on a new connection (then closes our side when
  // `thenClose`) and returns all that comes back before the receiver closes
  // it. The wait is far shorter than the receiver's deadline, so a receiver
  // that waited for more bytes fails here.
  Bytes exchange(ByteView bytes, bool thenClose = false) {
    Client client(port);
    client.send(bytes);
    if (thenClose) client.shutdownWrite();
    bool closed = false;
    Bytes reply = client.readUntilClose(10s, &closed);
    EXPECT_TRUE(closed) << "the receiver must close every connection";
    return reply;
  }

  std::string count(const char* table) {
    return test::Inspector::reading(folder.path())
        .value(std::string("SELECT count(*) FROM ") + table)
        .value_or("");
  }

  // A peer source that says each connection comes from `playedPeer`.
  ReceiverOptions::Peer playPeer() {
    return [this](const transport::Connection&) {
      std::lock_guard lock(peerMutex);
      return playedPeer;
    };
  }

  void play(std::optional<IpAddress> peer) {
    std::lock_guard lock(peerMutex);
    playedPeer = peer;
  }

  test::TempDir folder;
  LinkKey key = crypto::randomKey();
  std::mutex peerMutex;
  std::optional<IpAddress> playedPeer;
  test::Recorder recorder;
  std::shared_ptr<Receiver> receiver;
  std::uint16_t port = 0;
};

TEST_F(ConnectionTest, AProbeIsAcknowledgedAndStoresNothing) {
  start();
  Bytes box = sealed("", key);
  Bytes reply = exchange(DovraLink::frame(box));
  Bytes expected = test::lengthHeader(32);
  Digest tag = DovraLink::ack(box, key);
  expected.insert(expected.end(), tag.begin(), tag.end());
  EXPECT_EQ(reply, expected);
  auto events = recorder.waitFor(4);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()),
            std::vector<std::string>{"status connected"});
  EXPECT_EQ(count("ingest_batches"), "0");
}

TEST_F(ConnectionTest, ABatchIsStoredThenCountedThenAcknowledged) {
  ReceiverOptions options;
  options.clock = [] { return *ISO8601::formatter().date("2025-01-31T23:30:05.123Z"); };
  start(options);
  Bytes box = sealed(test::batchJson("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b", {.samples = 3}), key);
  Bytes reply = exchange(DovraLink::frame(box));
  EXPECT_EQ(reply, DovraLink::frame(DovraLink::ack(box, key)));
  auto events = recorder.waitFor(6);
  EXPECT_EQ(
      std::vector<std::string>(events.begin() + 3, events.end()),
      (std::vector<std::string>{"count 3", "last 2025-01-31T23:30:05.123Z", "status connected"}));
  EXPECT_EQ(count("ingest_batches"), "1");
  EXPECT_EQ(count("samples"), "3");
  EXPECT_EQ(count("deleted_samples"), "1");
}

// Input that is not a request under our key changes no text and no data.
TEST_F(ConnectionTest, BadRequestsAreClosedWithoutAReply) {
  start();
  Bytes altered = sealed(test::batchJson("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"), key);
  altered[20] ^= 0x01;
  Bytes oversize = test::lengthHeader(4194305);
  struct Case {
    const char* name;
    Bytes request;
    bool thenClose;
  } cases[] = {
      {"another key", DovraLink::frame(sealed("", crypto::randomKey())), false},
      {"altered byte", DovraLink::frame(altered), false},
      {"length 4194305, body never sent", oversize, false},
      {"length 27", DovraLink::frame(Bytes(27, 0)), false},
      {"closed inside the header", Bytes{0, 0}, true},
      {"closed inside the body", Bytes{0, 0, 0, 100, 1, 2, 3}, true},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(exchange(c.request, c.thenClose).empty()) << c.name;
  }
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(recorder.events(), kReady);
  EXPECT_EQ(count("ingest_batches"), "0");
  EXPECT_EQ(receiver->active(), 0);
}

TEST_F(ConnectionTest, ABatchThatCannotBeStoredReportsAWriteFailureAndGetsNoReply) {
  start();
  const std::string refused[] = {"{not json", R"({"schema":"health-sync/v2"})",
                                 test::batchJson("not-a-uuid")};
  for (const std::string& plaintext : refused) {
    EXPECT_TRUE(exchange(DovraLink::frame(sealed(plaintext, key))).empty()) << plaintext;
  }
  auto events = recorder.waitFor(6);
  EXPECT_EQ(std::vector<std::string>(events.begin() + 3, events.end()),
            std::vector<std::string>(3, "status writeFailed"));
  EXPECT_EQ(count("ingest_batches"), "0");
}

// A stranger is closed at once, before anything of it is read; a peer on
// the home network is served. The receiver is told where each connection
// comes from, so loopback can play any peer.
TEST_F(ConnectionTest, OnlyPeersOnTheHomeNetworkAreAdmitted) {
  ReceiverOptions options;
  options.peer = playPeer();
  start(options);
  const struct {
    const char* peer;  // nullptr: where it comes from cannot be told
    bool admitted;
  } cases[] = {
      {"8.8.8.8", false},     {"::ffff:8.8.8.8", false}, {"100.64.0.1", false},
      {"2001:db8::1", false}, {nullptr, false},          {"::ffff:192.168.1.2", true},
      {"10.1.2.3", true},     {"fe80::1", true},         {"fd00::2", true},
  };
  const Bytes box = sealed("", key);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer ? c.peer : "unknown");
    play(c.peer ? IpAddress::parse(c.peer) : std::nullopt);
    if (c.admitted) {
      EXPECT_EQ(exchange(DovraLink::frame(box)), DovraLink::frame(DovraLink::ack(box, key)));
      continue;
    }
    // Sends nothing: admitted, it would be held until the 35-second deadline.
    Client stranger(port);
    bool closed = false;
    EXPECT_TRUE(stranger.readUntilClose(2s, &closed).empty());
    EXPECT_TRUE(closed) << "closed at once";
    EXPECT_TRUE(exchange(DovraLink::frame(box)).empty()) << "not even a request is read";
  }
  EXPECT_EQ(receiver->active(), 0);
}

// This computer reaches the receiver from each of its own addresses: over
// those on the home network it is served; over any other (this machine may
// have a public or documentation address) it is closed without a reply.
TEST_F(ConnectionTest, OwnAddressesBeyondTheHomeNetworkAreRefused) {
  start();
  const Bytes box = sealed("", key);
  const Bytes ack = DovraLink::frame(DovraLink::ack(box, key));
  bool strangerSeen = false;
  for (const std::string& host : ownAddresses()) {
    SCOPED_TRACE(host);
    const std::optional<IpAddress> address = IpAddress::parse(host.substr(0, host.find('%')));
    ASSERT_TRUE(address);
    const bool home = onHomeNetwork(*address);
    // Refused or not, the connection itself is made; an address that cannot
    // be connected from at all (IPv6 still being checked for duplicates,
    // say) tells nothing.
    std::unique_ptr<Client> client;
    try {
      client = std::make_unique<Client>(host, port);
    } catch (const std::runtime_error&) {
      continue;
    }
    strangerSeen = strangerSeen || !home;
    client->send(DovraLink::frame(box));
    bool closed = false;
    EXPECT_EQ(client->readUntilClose(10s, &closed), home ? ack : Bytes{});
    EXPECT_TRUE(closed);
  }
  EXPECT_EQ(receiver->active(), 0);
  if (!strangerSeen) GTEST_SKIP() << "no address of this computer lies beyond the home network";
}

// Idle peers hold at most `connectionLimit` slots, each until its deadline.
TEST_F(ConnectionTest, TheThirteenthConnectionIsRefusedUntilASlotIsFree) {
  ReceiverOptions options;
  options.deadline = 1500ms;
  start(options);
  std::vector<std::unique_ptr<Client>> idle;
  for (int i = 0; i < 12; ++i) idle.push_back(std::make_unique<Client>(port));
  ASSERT_TRUE(test::waitUntil([&] { return receiver->active() == 12; })) << receiver->active();

  Client thirteenth(port);
  bool closed = false;
  thirteenth.readUntilClose(1000ms, &closed);
  EXPECT_TRUE(closed) << "refused at once";
  for (auto& client : idle) {
    bool dropped = false;
    client->readUntilClose(3s, &dropped);
    EXPECT_TRUE(dropped) << "closed at the deadline";
  }
  EXPECT_TRUE(test::waitUntil([&] { return receiver->active() == 0; })) << receiver->active();

  Bytes box = sealed("", key);
  EXPECT_EQ(exchange(DovraLink::frame(box)), DovraLink::frame(DovraLink::ack(box, key)));
  EXPECT_EQ(receiver->active(), 0);
}

// A connection that ended withdraws its deadline at once, with what the
// deadline holds, instead of keeping it for 35 seconds: a flood of short
// connections would otherwise pile them up. The diary's and the heap's own
// delayed tasks run within a second or two.
TEST_F(ConnectionTest, AnEndedConnectionWithdrawsItsDeadline) {
  start();
  const Bytes probe = DovraLink::frame(sealed("", key));
  const struct {
    const char* name;
    Bytes request;
    bool thenClose;
  } cases[] = {
      {"acknowledged probe", probe, false},
      {"another key", DovraLink::frame(sealed("", crypto::randomKey())), false},
      {"length 27", DovraLink::frame(Bytes(27, 0)), false},
      {"closed inside the body", Bytes{0, 0, 0, 100, 1, 2, 3}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exchange(c.request, c.thenClose);
  }
  ASSERT_TRUE(test::waitUntil([&] { return receiver->active() == 0; })) << receiver->active();
  EXPECT_TRUE(test::waitUntil([&] { return executor.pendingDelays() == 0; }))
      << executor.pendingDelays() << " delayed tasks still pending";
}

// The product's own deadline: a phone that sends the length and stops is
// dropped 35 seconds after it was admitted.
TEST_F(ConnectionTest, AHeaderOnlyPeerIsDroppedAfterThirtyFiveSeconds) {
  start();
  Client client(port);
  client.send(test::lengthHeader(100));
  const auto begun = std::chrono::steady_clock::now();
  bool closed = false;
  client.readUntilClose(45s, &closed);
  const auto waited = std::chrono::steady_clock::now() - begun;
  EXPECT_TRUE(closed);
  EXPECT_GE(waited, 34s);
  EXPECT_LE(waited, 40s);
  EXPECT_EQ(recorder.events(), kReady);
}

// A frame already being handled keeps the key it was opened with; the
// rotation takes effect, and says so, only after it.
TEST_F(ConnectionTest, ARotationWaitsForTheFrameInHand) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inIngest = false;
  bool release = false;
  ReceiverOptions options;
  options.clock = [&] {
    std::unique_lock lock(mutex);
    inIngest = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
    return std::chrono::system_clock::now();
  };
  start(options);
  Bytes box = sealed(test::batchJson("6f1c2a9e-3b4d-4e5f-8a7b-1c2d3e4f5a6b"), key);
  auto reply = std::async(std::launch::async, [&] { return exchange(DovraLink::frame(box)); });
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inIngest; }));
  }
  const LinkKey next = crypto::randomKey();
  std::promise<void> inForce;
  auto rotation = inForce.get_future();
  receiver->rotate(next, [&inForce] { inForce.set_value(); });
  EXPECT_EQ(rotation.wait_for(200ms), std::future_status::timeout);
  {
    std::lock_guard lock(mutex);
    release = true;
  }
  changed.notify_all();
  ASSERT_EQ(rotation.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_EQ(reply.get(), DovraLink::frame(DovraLink::ack(box, key)));

  Bytes old = sealed("", key);
  EXPECT_TRUE(exchange(DovraLink::frame(old)).empty());
  Bytes fresh = sealed("", next);
  EXPECT_EQ(exchange(DovraLink::frame(fresh)), DovraLink::frame(DovraLink::ack(fresh, next)));
}

}  // namespace
}  // namespace dovra

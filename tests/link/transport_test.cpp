/*
 * Drives Listener and Connection over real loopback sockets and compares the order of what they
 * report. Callbacks run on a queue and file short texts in mailboxes, from which the test thread
 * takes them with a time limit. Once a connection is started, calls on it have to run on its
 * queue, which is why the tests wrap them in onQueue; before the start they may come from the test
 * thread. A test first takes the listener's ready report through readyPort, then connects a Peer
 * or an outgoing Connection to that port.
 */
#include "link/transport.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/connection_impl.h"
#include "tests/link/loopback.h"

namespace dovra::transport {
namespace {

using std::chrono::milliseconds;
using test::Mailbox;
using test::Peer;

Bytes bytes(std::string_view text) {
  const ByteView view = dovra::view(text);
  return {view.begin(), view.end()};
}

std::string nameOf(ConnectionState state) {
  // In the order of the enumeration.
  constexpr const char* kNames[] = {"setup", "preparing", "waiting",
                                    "ready", "failed",    "cancelled"};
  // The state's number is the index, so a state added to or moved in ConnectionState needs the
  // same change in kNames; otherwise the names shift or the read runs past the array.
  return kNames[static_cast<int>(state)];
}

// A loopback listener plus recorders that file what connections report, in
// the order it happens, as short texts such as "client:ready".
class TransportTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(lb.strays.load(), 0) << "callbacks ran off the queue"; }

  // Tasks capture the test's locals by reference, which holds because sync returns after the task
  // has run.
  void onQueue(const Queue::Task& task) { lb.queue.sync(task); }

  std::uint16_t readyPort() {
    // Takes the ready report out of the mailbox, so a test calls this once. What lb.states yields
    // later is then a new report, such as cancelled.
    const auto state = lb.states.take();
    EXPECT_EQ(state, ListenerState::ready);
    return lb.listener.port();
  }

  Connection::StateHandler states(std::string who) {
    // The name is captured by value, because the handler runs long after this call has returned.
    return [this, who](ConnectionState state) {
      lb.note();
      events.put(who + ":" + nameOf(state));
    };
  }

  Connection::SendCompletion sent(std::string who) {
    return [this, who](std::error_code error) {
      lb.note();
      // Cancelling ends a send with operation_canceled, while a connection that could not be made
      // ends it with another error. The two get different texts so that tests can tell them apart.
      const bool aborted = error == std::errc::operation_canceled;
      events.put(who + (!error ? ":sent" : aborted ? ":send aborted" : ":send failed"));
    };
  }

  Connection::ReceiveCompletion received(std::string who) {
    return [this, who](Bytes data) {
      lb.note();
      // The size is read before data is moved away on the next line. A read that ends without data
      // is filed as "received 0".
      events.put(who + ":received " + std::to_string(data.size()));
      payloads.put(std::move(data));
    };
  }

  Listener::StateHandler listenerStates() {
    return [this](ListenerState state) {
      lb.note();
      // Kept apart from lb.states, so that reports of a second listener do not mix with those of
      // the fixture's own.
      laterListenerStates.put(state);
    };
  }

  // The next `count` events; shorter if one does not come in time.
  std::vector<std::string> take(std::size_t count) {
    std::vector<std::string> taken;
    while (taken.size() < count) {
      auto event = events.take();
      if (!event) break;
      taken.push_back(*event);
    }
    return taken;
  }

  // Nothing more is reported once the queue has run what was posted so far.
  void expectNoMoreEvents() {
    onQueue([] {});
    EXPECT_EQ(events.size(), 0u);
  }

  Mailbox<std::string> events;
  Mailbox<Bytes> payloads;
  Mailbox<ListenerState> laterListenerStates;
  test::Loopback lb;  // last: its queue stops before the mailboxes go
};

TEST_F(TransportTest, ListenerBecomesReadyOnAnEphemeralPortAndHandsOverConnections) {
  const auto port = readyPort();
  ASSERT_NE(port, 0);
  Peer peer(port);
  auto server = lb.acceptStarted(states("server"));
  ASSERT_TRUE(server);
  EXPECT_EQ(take(1), (std::vector<std::string>{"server:ready"}));

  // With both bounds at 5, the read completes with the whole of "hello".
  onQueue([&] { server->receive(5, 5, received("server")); });
  ASSERT_TRUE(peer.send(view("hello")));
  EXPECT_EQ(take(1), (std::vector<std::string>{"server:received 5"}));
  EXPECT_EQ(payloads.take(), bytes("hello"));
}

// The dual-stack listener shows an IPv4 peer, and the local address an IPv4
// peer dialled, in the IPv4-mapped form.
TEST_F(TransportTest, IncomingConnectionsTellBothEndsOutgoingOnesDoNot) {
  const auto port = readyPort();
  const struct {
    const char* from;
    const char* peer;
  } cases[] = {
      {"127.0.0.1", "::ffff:127.0.0.1"},
      {"::1", "::1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.peer);
    Peer peer(c.from, port);
    // The connection is taken as accepted and not started, so both addresses have to be known from
    // the accept on.
    const auto server = lb.accepted.take();
    ASSERT_TRUE(server);
    EXPECT_EQ((*server)->peer(), IpAddress::parse(c.peer));
    EXPECT_EQ((*server)->local(), IpAddress::parse(c.peer));
  }
  const auto outgoing = Connection::make("127.0.0.1", port);
  EXPECT_EQ(outgoing->peer(), std::nullopt);
  EXPECT_EQ(outgoing->local(), std::nullopt);
}

TEST_F(TransportTest, SecondListenerOnABusyPortFailsUntilTheFirstIsCancelled) {
  const auto port = readyPort();
  Listener second(port);
  second.setStateHandler(listenerStates());
  second.start(lb.queue);
  EXPECT_EQ(laterListenerStates.take(), ListenerState::failed);
  // A listener that failed to bind has no port, although it was given one.
  EXPECT_EQ(second.port(), 0);

  onQueue([&] {
    lb.listener.cancel();
    lb.listener.cancel();
  });
  EXPECT_EQ(lb.states.take(), ListenerState::cancelled);
  // Lets the queue run whatever the second cancel may have posted, so that a repeated report would
  // be in the mailbox before its size is checked.
  onQueue([] {});
  EXPECT_EQ(lb.states.size(), 0u) << "cancelled is reported once";

  // The same port number can be bound now that the first listener has let go of it.
  Listener third(port);
  third.setStateHandler(listenerStates());
  third.start(lb.queue);
  EXPECT_EQ(laterListenerStates.take(), ListenerState::ready);
  EXPECT_EQ(third.port(), port);
}

TEST_F(TransportTest, ListeningAgainRightAfterClosingWorksWhileOldConnectionsLinger) {
  const auto port = readyPort();
  {
    Peer peer(port);
    auto server = lb.acceptStarted();
    ASSERT_TRUE(server);
    onQueue([&] { server->send(bytes("bye"), sent("server")); });
    // Waiting for the send to complete comes before the cancel, since cancelling would abort a
    // send still under way and the peer might miss the bytes.
    EXPECT_EQ(take(1), (std::vector<std::string>{"server:sent"}));
    // Closing first leaves the server's end of the connection in TIME_WAIT.
    onQueue([&] { server->cancel(); });
    EXPECT_EQ(peer.read(3), bytes("bye"));
    EXPECT_TRUE(peer.seesClose());
  }
  onQueue([&] { lb.listener.cancel(); });
  EXPECT_EQ(lb.states.take(), ListenerState::cancelled);

  Listener again(port);
  again.setStateHandler(listenerStates());
  // Binding to a port with a connection in TIME_WAIT is normally refused unless the socket allows
  // the address to be reused, so reaching ready depends on that option.
  again.start(lb.queue);
  EXPECT_EQ(laterListenerStates.take(), ListenerState::ready);
}

// The parameter is the host the client dials.
class OutgoingTest : public TransportTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(OutgoingTest, SendsIssuedBeforeReadyArriveInOrderOnceConnected) {
  const auto port = readyPort();
  auto client = Connection::make(GetParam(), port);
  client->setStateHandler(states("client"));
  // Sent from the test thread, which is allowed as long as the connection is not started. It is
  // held until the connection is ready.
  client->send(bytes("before start;"), sent("client"));
  onQueue([&] {
    client->start(lb.queue);
    // Shares the task with start, so it is issued on the queue and before the connection can
    // become ready.
    client->send(bytes("after start"), sent("client"));
  });
  auto server = lb.acceptStarted();
  ASSERT_TRUE(server);
  const auto expected = bytes("before start;after start");
  onQueue([&] { server->receive(expected.size(), expected.size(), received("server")); });

  // The server's read may finish before the client hears its last send went.
  auto seen = take(5);
  const auto split = std::stable_partition(seen.begin(), seen.end(), [](const std::string& event) {
    return event.starts_with("client:");
  });
  EXPECT_EQ(
      std::vector<std::string>(seen.begin(), split),
      (std::vector<std::string>{"client:preparing", "client:ready", "client:sent", "client:sent"}));
  EXPECT_EQ(std::vector<std::string>(split, seen.end()),
            (std::vector<std::string>{"server:received 24"}));
  EXPECT_EQ(payloads.take(), expected);
  onQueue([&] { client->cancel(); });
  EXPECT_EQ(take(1), (std::vector<std::string>{"client:cancelled"}));
  expectNoMoreEvents();
}

// The listener is dual-stack, so IPv6 loopback reaches it as well.
INSTANTIATE_TEST_SUITE_P(Hosts, OutgoingTest, ::testing::Values("127.0.0.1", "::1", "localhost"));

TEST_F(TransportTest, CancelIsIdempotentEndsPendingWorkAndReportsCancelledOnceAfterwards) {
  Peer peer(readyPort());
  auto server = lb.acceptStarted(states("server"));
  ASSERT_TRUE(server);
  EXPECT_EQ(take(1), (std::vector<std::string>{"server:ready"}));

  // The read still pending is ended by the first cancel, with no data, before cancelled is
  // reported. The second cancel reports nothing. Work issued afterwards is still answered: the
  // send as aborted, the read with 0 bytes, so no caller waits for a completion that never comes.
  onQueue([&] {
    server->receive(4, 4, received("server"));
    server->cancel();
    server->cancel();
    server->send(bytes("late"), sent("server"));
    server->receive(1, 1, received("server"));
  });
  EXPECT_EQ(take(4), (std::vector<std::string>{"server:received 0", "server:cancelled",
                                               "server:send aborted", "server:received 0"}));
  expectNoMoreEvents();
  EXPECT_TRUE(peer.seesClose());
}

// What a peer does about the close reaches the queue after the cancelled
// report, so a slot given back on cancelled is free for its next connection.
TEST_F(TransportTest, ThePeerSeesTheCloseOnlyAfterCancelledIsQueued) {
  const auto port = readyPort();
  // The order depends on timing between two threads, so one lucky round would prove little.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Peer peer(port);
    auto server = lb.acceptStarted(states("server"));
    ASSERT_TRUE(server);
    // Posted and not waited for, so that the test thread is already watching the socket while the
    // queue carries out the cancel.
    lb.queue.post([server] { server->cancel(); });
    EXPECT_TRUE(peer.seesClose());
    // Queued as soon as the close is seen. If the socket closed before the cancelled report was
    // queued, this text could come ahead of it.
    onQueue([this] { events.put("peer saw close"); });
    EXPECT_EQ(take(3),
              (std::vector<std::string>{"server:ready", "server:cancelled", "peer saw close"}));
  }
}

TEST_F(TransportTest, CancelBeforeConnectedAbortsHeldWork) {
  auto client = Connection::make("127.0.0.1", readyPort());
  client->setStateHandler(states("client"));
  onQueue([&] {
    // Start and cancel share one task, so the connect has no chance to finish in between. Neither
    // preparing nor ready is reported, and the held send and read are ended before cancelled.
    client->start(lb.queue);
    client->send(bytes("held"), sent("client"));
    client->receive(1, 4, received("client"));
    client->cancel();
  });
  EXPECT_EQ(take(3), (std::vector<std::string>{"client:send aborted", "client:received 0",
                                               "client:cancelled"}));
  expectNoMoreEvents();
}

TEST_F(TransportTest, ConnectingWhereNobodyListensOrToNoHostFails) {
  // Bound but not listening: connections to it are refused.
  asio::io_context io;
  asio::ip::tcp::acceptor bound(io, asio::ip::tcp::v4());
  // Port 0 lets the system choose a free port. The acceptor stays open through the loop, so nobody
  // else can listen there in the meantime.
  bound.bind({asio::ip::address_v4::loopback(), 0});
  const struct {
    const char* host;
    std::uint16_t port;
  } cases[] = {{"127.0.0.1", bound.local_endpoint().port()}, {"", readyPort()}};

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("host '") + c.host + "'");
    auto client = Connection::make(c.host, c.port);
    client->setStateHandler(states("client"));
    client->send(bytes("held"), sent("client"));
    onQueue([&] { client->start(lb.queue); });
    // The state comes first here and the held send ends afterwards, as failed and not as aborted.
    EXPECT_EQ(take(3), (std::vector<std::string>{"client:preparing", "client:failed",
                                                 "client:send failed"}));
    // A failed connection still answers a read, with 0 bytes, and still reports cancelled when it
    // is cancelled.
    onQueue([&] {
      client->receive(1, 1, received("client"));
      client->cancel();
    });
    EXPECT_EQ(take(2), (std::vector<std::string>{"client:received 0", "client:cancelled"}));
    expectNoMoreEvents();
  }
}

TEST_F(TransportTest, ConnectionStartedOnAnotherQueueRunsThere) {
  Mailbox<std::string> seen;
  // Declared after seen, so it is destroyed first and its callbacks cannot reach a mailbox that is
  // gone.
  Queue other(lb.executor, "dovra.other");
  auto record = [&other, &seen](std::string event) {
    // An event that arrives on another queue or thread gets a prefix, which makes the comparisons
    // below fail.
    seen.put(other.isCurrent() ? event : "off queue: " + event);
  };
  Peer peer(readyPort());
  auto server =
      lb.acceptStarted([record](ConnectionState state) { record(nameOf(state)); }, &other);
  ASSERT_TRUE(server);
  EXPECT_EQ(seen.take(), "ready");

  other.sync([&] {
    server->receive(5, 5, [record](Bytes data) { record(std::string(text(data))); });
    server->send(bytes("world"),
                 [record](std::error_code error) { record(error ? "send failed" : "sent"); });
  });
  ASSERT_TRUE(peer.send(view("hello")));
  EXPECT_EQ(peer.read(5), bytes("world"));
  std::vector<std::string> got;
  // A missing event becomes "nothing", so a timeout shows up in the comparison.
  for (int i = 0; i < 2; ++i) got.push_back(seen.take().value_or("nothing"));
  std::sort(got.begin(), got.end());  // the two directions need not finish in order
  EXPECT_EQ(got, (std::vector<std::string>{"hello", "sent"}));

  other.sync([&] { server->cancel(); });
  EXPECT_EQ(seen.take(), "cancelled");
}

TEST_F(TransportTest, DroppingTheLastHandleClosesTheConnection) {
  const auto port = readyPort();
  for (const bool started : {false, true}) {
    SCOPED_TRACE(started ? "started" : "never started");
    Peer peer(port);
    auto server = lb.accepted.take();
    ASSERT_TRUE(server);
    if (started) {
      onQueue([&] {
        (*server)->setStateHandler(states("server"));
        (*server)->start(lb.queue);
      });
      EXPECT_EQ(take(1), (std::vector<std::string>{"server:ready"}));
    }
    // Drops the last handle on the test thread, off the connection's queue. The peer has to see
    // the close in both rounds; the started connection also has a handler to tell about it.
    server.reset();
    EXPECT_TRUE(peer.seesClose());
    if (started) {
      EXPECT_EQ(take(1), (std::vector<std::string>{"server:cancelled"}));
    }
    expectNoMoreEvents();
  }
}

TEST_F(TransportTest, WorkInFlightKeepsAConnectionAliveAndNothingDoesOnceItEnds) {
  Peer peer(readyPort());
  auto server = lb.acceptStarted();
  ASSERT_TRUE(server);
  // Watches the implementation object without keeping it alive.
  std::weak_ptr<Connection::Impl> watch = ConnectionAccess::of(*server);
  // Both the handler and the completion hold the connection itself.
  onQueue([&] {
    // A handler that holds its own connection forms a cycle of shared ownership. The connection
    // has to let go of the handler once it has ended, or the object would never be freed.
    server->setStateHandler([this, server](ConnectionState state) {
      lb.note();
      events.put("server:" + nameOf(state));
    });
    server->receive(4, 4, [this, server](Bytes data) {
      lb.note();
      events.put("server:received " + std::to_string(data.size()));
      server->cancel();
    });
  });
  // From here on the two captured copies are what keeps the connection alive, so the pending read
  // can still complete.
  server.reset();
  onQueue([] {});
  EXPECT_FALSE(watch.expired());

  ASSERT_TRUE(peer.send(view("ping")));
  EXPECT_EQ(take(2), (std::vector<std::string>{"server:received 4", "server:cancelled"}));
  // Polled, because the captures are released on the queue and that may happen shortly after the
  // last event is taken.
  EXPECT_TRUE(test::waitUntil([&] { return watch.expired(); }));
}

TEST_F(TransportTest, ConnectionOutlivingItsQueueIsClosedWithItAndFreedWhenDropped) {
  // Held by pointer so that the queue can be destroyed while the connection still exists.
  auto other = std::make_unique<Queue>(lb.executor, "dovra.other");
  Peer peer(readyPort());
  auto server = lb.acceptStarted({}, other.get());
  ASSERT_TRUE(server);
  std::weak_ptr<Connection::Impl> watch = ConnectionAccess::of(*server);
  // A pending read whose completion holds the connection, as a frame read does.
  bool ran = false;
  other->sync([&] { server->receive(4, 4, [server, &ran](Bytes) { ran = true; }); });

  other.reset();  // closes the socket and drops the pending read unrun
  EXPECT_TRUE(peer.seesClose());
  EXPECT_FALSE(watch.expired());
  // The pending completion and its copy of the handle went with the queue, so this is the last
  // owner.
  server.reset();
  EXPECT_TRUE(test::waitUntil([&] { return watch.expired(); }));
  EXPECT_FALSE(ran);
}

// The check stays in the Release build the tests run, where assert() is gone.
TEST_F(TransportTest, UsingAStartedConnectionOffItsQueueEndsTheProcess) {
  // The fixture has threads running, and a plain fork would copy just the calling one. This style
  // starts the test program anew for the child instead.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Peer peer(readyPort());
        auto server = lb.acceptStarted();
        if (server) server->send(bytes("off the queue"), [](std::error_code) {});
      },
      "contract broken.*onQueue");
}

// Restores the descriptor limit however the test ends.
struct DescriptorLimit {
  DescriptorLimit() { getrlimit(RLIMIT_NOFILE, &saved); }
  ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }
  // No new descriptor can be made until the limit is restored.
  void exhaust() {
    // open returns the lowest number not in use, which tells how far the table is filled without a
    // gap.
    const int lowestFree = ::open("/dev/null", O_RDONLY);
    ::close(lowestFree);
    rlimit tight = saved;
    // The limit is one above the highest number allowed. If 0 to 10 are in use, open gave 11, and
    // a limit of 11 leaves nothing free. Descriptors already open go on working. The hard limit
    // stays as it was, so the soft one can be raised again without privileges.
    tight.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &tight);
  }
  rlimit saved{};
};

TEST_F(TransportTest, ListenerKeepsAcceptingAfterRunningOutOfDescriptors) {
  const auto port = readyPort();
  asio::io_context io;
  asio::ip::tcp::socket client(io);
  // Opened before the limit is tightened, because connect then needs no new descriptor.
  client.open(asio::ip::tcp::v4());
  {
    DescriptorLimit limit;
    limit.exhaust();
    // The system completes the handshake from the listen backlog, so this succeeds although the
    // listener cannot accept yet.
    client.connect({asio::ip::address_v4::loopback(), port});
    // Long enough for a few accepts to fail for want of a descriptor.
    std::this_thread::sleep_for(milliseconds(300));
  }
  // The connection still waits in the backlog, and an accept retried after the limit is restored
  // has to pick it up.
  auto server = lb.accepted.take();
  EXPECT_TRUE(server) << "the listener stopped accepting after an error";
}

}  // namespace
}  // namespace dovra::transport

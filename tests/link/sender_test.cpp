/*
 * Checks that a send reports success only when the peer returns the right acknowledgement in time.
 * The tests run DovraLink::send on the fixture's executor against a FakePeer on the local machine,
 * whose callback receives the body and returns a reply or nothing. One form of send reports
 * through a completion and the other through a future.
 */
#include "link/sender.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <optional>
#include <thread>

#include "base/executor.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "tests/support/fake_peer.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using test::FakePeer;

class SenderTest : public ::testing::Test {
 protected:
  Executor executor;
};

// Checks that fail complete at once, on the caller's thread, and never
// connect.
TEST_F(SenderTest, UnusableArgumentsFailAtOnceWithoutConnecting) {
  FakePeer peer([](const Bytes&) { return std::nullopt; });
  const std::string secret = DovraLink::keyText(crypto::randomKey());
  // The rows are an empty host, a key text with a newline after it, and an empty key text.
  struct Case {
    std::string host;
    std::string secret;
  } cases[] = {{"", secret}, {"127.0.0.1", secret + "\n"}, {"127.0.0.1", ""}};
  for (const Case& c : cases) {
    // Local to one pass of the loop and captured by reference, so the completion has to run before
    // send returns.
    std::optional<bool> result;
    DovraLink::send(
        executor, c.host, c.secret, {}, [&](bool ok) { result = ok; },
        DovraLink::SendOptions{.port = peer.port()});
    ASSERT_TRUE(result.has_value()) << "completed before send returned";
    EXPECT_FALSE(*result);
  }
  // Gives a connection made by mistake time to reach the peer before the count is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(peer.accepted(), 0);
}

TEST_F(SenderTest, OnlyTheExactAcknowledgementCounts) {
  const LinkKey key = crypto::randomKey();
  const std::string secret = DovraLink::keyText(key);
  using Answer = FakePeer::Answer;
  struct Case {
    const char* name;
    Answer answer;
    bool acknowledged;
  } cases[] = {
      {"the acknowledgement",
       [&](const Bytes& body) { return DovraLink::frame(DovraLink::ack(body, key)); }, true},
      {"another body's",
       [&](const Bytes& body) {
         Bytes other = body;
         other[0] ^= 1;
         return DovraLink::frame(DovraLink::ack(other, key));
       },
       false},
      {"under another key",
       [&](const Bytes& body) {
         return DovraLink::frame(DovraLink::ack(body, crypto::randomKey()));
       },
       false},
      {"cut short",
       [&](const Bytes& body) {
         Bytes reply = DovraLink::frame(DovraLink::ack(body, key));
         reply.pop_back();
         return reply;
       },
       false},
      {"the plaintext's", [&](const Bytes&) { return DovraLink::frame(DovraLink::ack({}, key)); },
       false},
      {"closed without a reply", [](const Bytes&) { return std::nullopt; }, false},
  };
  for (const Case& c : cases) {
    // Each answer gets its own peer and port. Waiting on the future keeps the peer alive until the
    // send has ended.
    FakePeer peer(c.answer);
    EXPECT_EQ(DovraLink::send(executor, "127.0.0.1", secret, {},
                              DovraLink::SendOptions{.port = peer.port()})
                  .get(),
              c.acknowledged)
        << c.name;
  }
}

// A silent desktop is given up at the deadline; a reply after that changes
// nothing and the completion runs once.
TEST_F(SenderTest, TheDeadlineWinsOverALateReply) {
  const LinkKey key = crypto::randomKey();
  // The reply comes after 800 ms, well past the 300 ms deadline set below.
  FakePeer peer([&](const Bytes& body) -> std::optional<Bytes> {
    std::this_thread::sleep_for(800ms);
    return DovraLink::frame(DovraLink::ack(body, key));
  });
  DovraLink::SendOptions options{.port = peer.port()};
  options.probeDeadline = 300ms;
  std::atomic<int> calls = 0;
  // Starts as true, so the false checked later can only come from the completion.
  std::atomic<bool> result = true;
  const auto begun = std::chrono::steady_clock::now();
  std::promise<void> first;
  DovraLink::send(
      executor, "127.0.0.1", DovraLink::keyText(key), {},
      [&](bool ok) {
        result = ok;
        // Setting a promise twice throws, so only the first call does it; a second call would
        // still show in the count.
        if (++calls == 1) first.set_value();
      },
      options);
  first.get_future().wait();
  // Slightly less than the 300 ms deadline, to leave room for timer precision.
  EXPECT_GE(std::chrono::steady_clock::now() - begun, 250ms);
  EXPECT_FALSE(result);
  // Waits beyond the late reply, so that a second completion would have been counted.
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(SenderTest, NobodyListeningIsNotAcknowledged) {
  std::uint16_t port;
  {
    // The peer is destroyed at the end of this block, which leaves a port number that had a
    // listener until just now.
    FakePeer closed([](const Bytes&) { return std::nullopt; });
    port = closed.port();
  }
  DovraLink::SendOptions options{.port = port};
  options.probeDeadline = 2s;
  EXPECT_FALSE(
      DovraLink::send(executor, "127.0.0.1", DovraLink::keyText(crypto::randomKey()), {}, options)
          .get());
}

}  // namespace
}  // namespace dovra

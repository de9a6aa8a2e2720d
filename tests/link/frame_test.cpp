#include "link/frame.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/link_format.h"
#include "tests/link/loopback.h"
#include "tests/support/frame_header.h"

namespace dovra::DovraLink {
namespace {

using test::lengthHeader;

// Recognisable bytes, so that a shifted or mixed-up body shows.
Bytes pattern(std::size_t size, std::uint8_t seed = 0) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251);
  return bytes;
}

Bytes operator+(Bytes front, const Bytes& back) {
  front.insert(front.end(), back.begin(), back.end());
  return front;
}

// Short enough for a failure message, whatever the size.
std::string describe(const std::optional<Bytes>& body) {
  return body ? std::to_string(body->size()) + " bytes" : "no value";
}

TEST(FrameTest, PutsTheBigEndianLengthBeforeACopyOfTheBody) {
  const struct {
    std::size_t size;
    Bytes header;
  } cases[] = {{0, {0x00, 0x00, 0x00, 0x00}},
               {32, {0x00, 0x00, 0x00, 0x20}},
               {300, {0x00, 0x00, 0x01, 0x2C}},
               {0x012345, {0x00, 0x01, 0x23, 0x45}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    const Bytes body = pattern(c.size);
    EXPECT_EQ(frame(body), c.header + body);
  }
}

struct Unmap {
  std::size_t size;
  void operator()(void* memory) const { munmap(memory, size); }
};

TEST(FrameTest, RefusesABodyOfFourGibibytes) {
  // Address space only: the pages are never touched.
  constexpr std::size_t kSize = std::size_t{1} << 32;
  void* memory =
      mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(memory, MAP_FAILED);
  std::unique_ptr<void, Unmap> mapping(memory, Unmap{kSize});
  EXPECT_THROW(frame(ByteView(static_cast<const std::uint8_t*>(memory), kSize)), std::length_error);
}

// A started server connection with a plain peer socket on the other end.
class FrameReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(lb.states.take(), transport::ListenerState::ready);
    peer.emplace(lb.listener.port());
    server = lb.acceptStarted();
    ASSERT_TRUE(server);
  }

  void TearDown() override { EXPECT_EQ(lb.strays.load(), 0) << "done ran off the queue"; }

  // Starts one frame read; what it delivers lands in `frames`.
  void startReading() {
    lb.queue.sync([this] {
      receive(server, [this](std::optional<Bytes> body) {
        lb.note();
        frames.put(std::move(body));
      });
    });
  }

  // What the read delivered; also checks that done ran exactly once.
  std::optional<Bytes> result() {
    auto delivered = frames.take();
    if (!delivered) ADD_FAILURE() << "done was not called";
    lb.queue.sync([] {});
    EXPECT_EQ(frames.size(), 0u) << "done called more than once";
    return delivered.value_or(std::nullopt);
  }

  // The next `count` bytes still waiting on the connection, by a plain read.
  Bytes unread(std::size_t count) {
    lb.queue.sync([&] {
      server->receive(count, count, [this](Bytes bytes) { rest.put(std::move(bytes)); });
    });
    return rest.take().value_or(Bytes{});
  }

  test::Mailbox<std::optional<Bytes>> frames;
  test::Mailbox<Bytes> rest;
  test::Loopback lb;
  std::optional<test::Peer> peer;
  std::shared_ptr<transport::Connection> server;
};

struct ReadCase {
  std::string name;
  Bytes wire;       // what the peer sends
  bool peerCloses;  // whether it then closes, or stays open and silent
  std::optional<Bytes> body;
};

std::vector<ReadCase> readCases() {
  const auto smallest = pattern(format::kMinBodySize, 1);
  const auto largest = pattern(format::kMaxBodySize, 2);
  return {
      {"Smallest", lengthHeader(28) + smallest, false, smallest},
      {"Largest", lengthHeader(4194304) + largest, false, largest},
      {"OneAboveLargest", lengthHeader(4194305), false, std::nullopt},
      {"OneBelowSmallest", lengthHeader(27), false, std::nullopt},
      {"Zero", lengthHeader(0), false, std::nullopt},
      {"AllOnes", lengthHeader(0xFFFFFFFF), false, std::nullopt},
      {"CloseAfterThreeHeaderBytes", {0x00, 0x00, 0x00}, true, std::nullopt},
      {"CloseAfter60Of100BodyBytes", lengthHeader(100) + pattern(60), true, std::nullopt},
  };
}

void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class FrameReadCaseTest : public FrameReadTest, public ::testing::WithParamInterface<ReadCase> {};

// A refused length gives no value while the peer stays open and silent: had
// the reader asked for the body, done would wait for it. The bytes sent next
// arrive untouched, so nothing of them was read either.
TEST_P(FrameReadCaseTest, DeliversTheBodyOrNothingAndLeavesWhatFollowsUnread) {
  const ReadCase& c = GetParam();
  startReading();
  ASSERT_TRUE(peer->send(c.wire));
  if (c.peerCloses) peer->close();

  const auto delivered = result();
  EXPECT_TRUE(delivered == c.body)
      << "got " << describe(delivered) << ", expected " << describe(c.body);
  if (!c.peerCloses) {
    const Bytes after = pattern(9, 3);
    ASSERT_TRUE(peer->send(after));
    EXPECT_EQ(unread(after.size()), after);
  }
}

INSTANTIATE_TEST_SUITE_P(Lengths, FrameReadCaseTest, ::testing::ValuesIn(readCases()),
                         [](const auto& info) { return info.param.name; });

TEST_F(FrameReadTest, ReadsOneOfTwoFramesSentBackToBack) {
  const auto first = pattern(28, 4);
  const auto second = pattern(32, 5);
  ASSERT_TRUE(peer->send(frame(first) + frame(second)));
  startReading();
  EXPECT_EQ(result(), first);
  startReading();
  EXPECT_EQ(result(), second);
}

TEST_F(FrameReadTest, CancellingWhileWaitingGivesNoValue) {
  startReading();
  ASSERT_TRUE(peer->send(lengthHeader(40) + pattern(10)));
  lb.queue.sync([this] { server->cancel(); });
  EXPECT_EQ(result(), std::nullopt);
}

TEST_F(FrameReadTest, HoldsTheConnectionUntilTheReadEnds) {
  startReading();
  server.reset();  // dropping the last handle elsewhere would cancel it
  const auto body = pattern(28, 6);
  ASSERT_TRUE(peer->send(frame(body)));
  EXPECT_EQ(result(), body);
}

}  // namespace
}  // namespace dovra::DovraLink

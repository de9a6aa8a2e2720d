// Exchanges between the sender and a real receiver on loopback.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "base/executor.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "link/sender.h"
#include "receiver/receiver.h"
#include "tests/support/batches.h"
#include "tests/support/inspector.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;

class ExchangeTest : public ::testing::Test {
 protected:
  // Declared first, so it goes last, after everything that runs on it.
  Executor executor;

  void SetUp() override {
    ReceiverOptions options;
    options.port = 0;
    receiver = Receiver::make(executor, folder.path(), key, options);
    receiver->start();
    ASSERT_TRUE(test::waitUntil([&] { return receiver->port() != 0; }));
  }

  std::size_t storedBatches() {
    return std::stoul(test::Inspector::reading(folder.path())
                          .value("SELECT count(*) FROM ingest_batches")
                          .value());
  }

  test::TempDir folder;
  LinkKey key = crypto::randomKey();
  std::string secret = DovraLink::keyText(key);
  std::shared_ptr<Receiver> receiver;
};

TEST_F(ExchangeTest, AProbeAndABatchAreAcknowledged) {
  EXPECT_TRUE(DovraLink::send(executor, "127.0.0.1", secret, {},
                              DovraLink::SendOptions{.port = receiver->port()})
                  .get());
  EXPECT_EQ(storedBatches(), 0u);
  const std::string batch = test::batchJson("0f8fad5b-d9cb-469f-a165-70867728950e");
  EXPECT_TRUE(DovraLink::send(executor, "127.0.0.1", secret, view(batch),
                              DovraLink::SendOptions{.port = receiver->port()})
                  .get());
  EXPECT_EQ(storedBatches(), 1u);
  EXPECT_TRUE(DovraLink::send(executor, "localhost", secret, view(batch),
                              DovraLink::SendOptions{.port = receiver->port()})
                  .get())
      << "the same batch again, by host name";
  EXPECT_EQ(storedBatches(), 1u);
}

// A desktop holding another key closes without a reply; the call does not
// wait for its deadline.
TEST_F(ExchangeTest, AnotherKeyIsRefusedWithoutWaitingForTheDeadline) {
  DovraLink::SendOptions options{.port = receiver->port()};
  options.batchDeadline = 60s;
  auto result =
      DovraLink::send(executor, "127.0.0.1", DovraLink::keyText(crypto::randomKey()),
                      view(test::batchJson("0f8fad5b-d9cb-469f-a165-70867728950e")), options);
  ASSERT_EQ(result.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_EQ(storedBatches(), 0u);
}

TEST_F(ExchangeTest, APayloadTooLargeForOneFrameIsNotAcknowledged) {
  Bytes payload(format::kMaxPlaintextSize + 1, 'x');
  EXPECT_FALSE(DovraLink::send(executor, "127.0.0.1", secret, payload,
                               DovraLink::SendOptions{.port = receiver->port()})
                   .get());
  Bytes largest(format::kMaxPlaintextSize, ' ');
  EXPECT_FALSE(DovraLink::send(executor, "127.0.0.1", secret, largest,
                               DovraLink::SendOptions{.port = receiver->port()})
                   .get())
      << "the largest frame arrives but is no batch";
}

// The count of batches being stored holds this batch while it goes into
// the storage (its receipt time is taken there), and none once it is
// answered, stored or refused; a probe stores nothing.
TEST_F(ExchangeTest, ABatchCountsAsBeingStoredWhileItIsStored) {
  const struct {
    const char* name;
    std::string payload;
    bool acknowledged;
    int mostSeen;  // while the storage asked for the time
  } cases[] = {
      {"a probe", "", true, 0},
      {"a batch", test::batchJson("0f8fad5b-d9cb-469f-a165-70867728950e"), true, 1},
      {"a refused batch", "{}", false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir own;
    ReceiverOptions options;
    options.port = 0;
    std::atomic<int> most{0};
    options.clock = [storing = options.storing.get(), &most] {
      most = std::max(most.load(), storing->load());
      return std::chrono::system_clock::now();
    };
    auto storing = options.storing;
    auto counted = Receiver::make(executor, own.path(), key, options);
    counted->start();
    ASSERT_TRUE(test::waitUntil([&] { return counted->port() != 0; }));
    EXPECT_EQ(DovraLink::send(executor, "127.0.0.1", secret, view(c.payload),
                              DovraLink::SendOptions{.port = counted->port()})
                  .get(),
              c.acknowledged);
    EXPECT_EQ(most, c.mostSeen);
    EXPECT_EQ(*storing, 0);
  }
}

}  // namespace
}  // namespace dovra

#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/executor.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "link/timestamp.h"
#include "tests/support/client.h"
#include "tests/support/environment.h"
#include "tests/support/patience.h"
#include "tests/support/recorder.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;
using test::Recorder;

ReceiverOptions ephemeral() {
  ReceiverOptions options;
  options.port = 0;
  return options;
}

// Waits for the listener to bind, since the port is chosen by the system.
std::uint16_t boundPort(const Receiver& receiver) {
  test::waitUntil([&] { return receiver.port() != 0; });
  return receiver.port();
}

class ReceiverTest : public ::testing::Test {
 protected:
  // Declared first, so it goes last, after everything that runs on it.
  Executor executor;

  std::shared_ptr<Receiver> startReceiver(ReceiverOptions options = ephemeral()) {
    auto receiver = Receiver::make(executor, folder.path(), key, std::move(options));
    recorder.attach(*receiver);
    receiver->start();
    return receiver;
  }

  test::TempDir folder;
  LinkKey key = crypto::randomKey();
  Recorder recorder;
};

TEST_F(ReceiverTest, ReadyOnAnEmptyDatabaseReportsReceivingThenTheStatistics) {
  auto receiver = startReceiver();
  EXPECT_EQ(recorder.waitFor(3),
            (std::vector<std::string>{"status 正在接收", "count 0", "last 等待首次同步"}));
  EXPECT_NE(receiver->port(), 0);
}

TEST_F(ReceiverTest, APortAlreadyHeldReportsCannotListenAndNoStatistics) {
  auto holder = Receiver::make(executor, folder.path(), key, ephemeral());
  holder->start();
  ReceiverOptions options;
  options.port = boundPort(*holder);
  ASSERT_NE(options.port, 0);

  test::TempDir other;
  auto receiver = Receiver::make(executor, other.path(), key, options);
  recorder.attach(*receiver);
  receiver->start();
  EXPECT_EQ(recorder.waitFor(1), std::vector<std::string>{"status 无法监听，请检查端口 8788"});
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(recorder.events().size(), 1u);
}

// Rows written by earlier runs (or by hand) are what the statistics count.
TEST_F(ReceiverTest, StatisticsReflectTheStoredRows) {
  struct Case {
    std::vector<const char*> receivedAt;
    std::string count;
    std::string last;
  } cases[] = {
      {{"2025-01-31T23:30:05.123Z", "2025-03-01T08:00:00.000Z"},
       "4",
       "display 2025-03-01T08:00:00.000Z"},
      {{"yesterday"}, "4", "等待首次同步"},
  };
  for (const Case& c : cases) {
    test::TempDir data;
    {
      Storage storage(data.path());
      int batch = 0;
      for (const char* at : c.receivedAt) {
        storage.run("INSERT INTO ingest_batches VALUES (?,?,'d',2,0,'/r','h')",
                    {std::to_string(batch++), at});
      }
      for (int i = 0; i < 4; ++i) {
        storage.run(
            "INSERT INTO samples VALUES (?,'t','s','e',NULL,NULL,NULL,NULL,NULL,NULL,'{}','0','x')",
            {std::to_string(i)});
      }
    }
    ReceiverOptions options = ephemeral();
    options.display = [](std::chrono::system_clock::time_point time) {
      return "display " + ISO8601::string(time);
    };
    auto receiver = Receiver::make(executor, data.path(), key, options);
    Recorder recorder;
    recorder.attach(*receiver);
    receiver->start();
    EXPECT_EQ(recorder.waitFor(3),
              (std::vector<std::string>{"status 正在接收", "count " + c.count, "last " + c.last}));
  }
}

// The table goes away behind the receiver's back, after its storage opened.
TEST_F(ReceiverTest, AFailingCountQueryStillShowsTheTime) {
  ReceiverOptions options = ephemeral();
  options.display = [](std::chrono::system_clock::time_point) { return std::string("shown"); };
  auto receiver = Receiver::make(executor, folder.path(), key, options);
  {
    Storage other(folder.path());
    other.run("DROP TABLE samples");
    other.run(
        "INSERT INTO ingest_batches VALUES ('b','2025-01-31T23:30:05.123Z','d',0,0,'/r','h')");
  }
  recorder.attach(*receiver);
  receiver->start();
  EXPECT_EQ(recorder.waitFor(3),
            (std::vector<std::string>{"status 正在接收", "count —", "last shown"}));
}

// The default display is the local time with hours and minutes.
TEST(ReceiverDisplay, ShowsLocalTime) {
  test::EnvironmentGuard zone("TZ", "Asia/Shanghai");
  auto instant = ISO8601::formatter().date("2025-01-31T17:00:00.000Z");
  ASSERT_TRUE(instant.has_value());
  EXPECT_EQ(ReceiverOptions::localDisplay(*instant), "2025-02-01 01:00");
}

TEST_F(ReceiverTest, RotateSwapsTheKeyBeforeItReturns) {
  auto receiver = startReceiver();
  const std::uint16_t port = boundPort(*receiver);
  recorder.waitFor(3);
  const LinkKey next = crypto::randomKey();
  receiver->rotate(next);

  struct Case {
    LinkKey sealedWith;
    bool acknowledged;
  } cases[] = {{next, true}, {key, false}};
  for (const Case& c : cases) {
    auto box = DovraLink::seal({}, c.sealedWith);
    ASSERT_TRUE(box.has_value());
    test::Client client(port);
    ASSERT_TRUE(client.send(DovraLink::frame(*box)));
    Bytes reply = client.readUntilClose(5s);
    Bytes expected = DovraLink::frame(DovraLink::ack(*box, next));
    EXPECT_EQ(reply == expected, c.acknowledged);
    EXPECT_EQ(reply.empty(), !c.acknowledged);
  }
}

}  // namespace
}  // namespace dovra

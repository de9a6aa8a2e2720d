#include "receiver/receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "base/executor.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "link/timestamp.h"
#include "tests/support/client.h"
#include "tests/support/files.h"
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
            (std::vector<std::string>{"status ready", "count 0", "last none"}));
  EXPECT_NE(receiver->port(), 0);
}

// A held port is tried again until it is free: the state and the statistics
// are reported once when it fails, not on every try, and again once it
// listens; the holder is told while it holds the port.
TEST_F(ReceiverTest, AHeldPortIsTriedAgainUntilItIsFree) {
  auto holder = Receiver::make(executor, folder.path(), key, ephemeral());
  holder->start();
  ReceiverOptions options;
  options.port = boundPort(*holder);
  options.listenRetry = 10ms;
  std::atomic<int> asked{0};
  options.portOwner = [&, port = options.port](std::uint16_t asking) {
    ++asked;
    return asking == port ? std::optional<std::uint32_t>(4242) : std::nullopt;
  };

  // Declared before the receiver, whose queue may still report a holder
  // while it goes.
  std::mutex mutex;
  std::vector<std::optional<std::uint32_t>> holders;
  const auto told = [&] {
    std::lock_guard lock(mutex);
    return holders;
  };
  test::TempDir other;
  auto receiver = Receiver::make(executor, other.path(), key, options);
  recorder.attach(*receiver);
  receiver->holder = [&](std::optional<std::uint32_t> uid) {
    std::lock_guard lock(mutex);
    holders.push_back(uid);
  };
  receiver->start();
  EXPECT_EQ(recorder.waitFor(3),
            (std::vector<std::string>{"status waiting", "count 0", "last none"}));
  test::waitUntil([&] { return asked >= 5; });
  EXPECT_EQ(recorder.events().size(), 3u) << "a retry that failed again was reported";
  EXPECT_EQ(receiver->port(), 0);

  holder.reset();
  EXPECT_EQ(recorder.waitFor(6),
            (std::vector<std::string>{"status waiting", "count 0", "last none", "status ready",
                                      "count 0", "last none"}));
  EXPECT_EQ(boundPort(*receiver), options.port);
  // The holder's end is reported on the queue too, not necessarily before
  // the counts.
  test::waitUntil([&] { return told().size() >= 2; });
  EXPECT_EQ(told(), (std::vector<std::optional<std::uint32_t>>{4242, std::nullopt}));
}

// Rows written by earlier runs (or by hand) are what the statistics count.
TEST_F(ReceiverTest, StatisticsReflectTheStoredRows) {
  struct Case {
    std::vector<const char*> receivedAt;
    std::string count;
    std::string last;
  } cases[] = {
      {{"2025-01-31T23:30:05.123Z", "2025-03-01T08:00:00.000Z"}, "4", "2025-03-01T08:00:00.000Z"},
      {{"yesterday"}, "4", "none"},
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
    auto receiver = Receiver::make(executor, data.path(), key, ephemeral());
    Recorder recorder;
    recorder.attach(*receiver);
    receiver->start();
    EXPECT_EQ(recorder.waitFor(3),
              (std::vector<std::string>{"status ready", "count " + c.count, "last " + c.last}));
  }
}

// The table goes away behind the receiver's back, after its storage opened.
TEST_F(ReceiverTest, AFailingCountQueryStillShowsTheTime) {
  auto receiver = Receiver::make(executor, folder.path(), key, ephemeral());
  {
    Storage other(folder.path());
    other.run("DROP TABLE samples");
    other.run(
        "INSERT INTO ingest_batches VALUES ('b','2025-01-31T23:30:05.123Z','d',0,0,'/r','h')");
  }
  recorder.attach(*receiver);
  receiver->start();
  EXPECT_EQ(recorder.waitFor(3), (std::vector<std::string>{"status ready", "count none",
                                                           "last 2025-01-31T23:30:05.123Z"}));
}

// The rotation is posted: it says when the new key is in force, and from
// then on only that key is answered.
TEST_F(ReceiverTest, RotateSaysWhenTheNewKeyIsInForce) {
  auto receiver = startReceiver();
  const std::uint16_t port = boundPort(*receiver);
  recorder.waitFor(3);
  const LinkKey next = crypto::randomKey();
  std::promise<void> inForce;
  receiver->rotate(next, [&inForce] { inForce.set_value(); });
  ASSERT_EQ(inForce.get_future().wait_for(test::kPatience), std::future_status::ready);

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

// open() opens the storage on the receiver's queue and hands back the
// receiver with the last receipt, or nothing and no open file.
TEST_F(ReceiverTest, OpenHandsBackTheReceiverOrNothing) {
  const struct {
    const char* name;
    // Prepares the data folder; returns the receipt time it holds.
    std::function<std::optional<std::string>(const std::filesystem::path&)> prepare;
    bool opens;
  } cases[] = {
      {"empty folder", [](const std::filesystem::path&) { return std::nullopt; }, true},
      {"a stored batch",
       [](const std::filesystem::path& data) -> std::optional<std::string> {
         Storage storage(data);
         storage.run("INSERT INTO ingest_batches VALUES ('b',?,'d',0,0,'/r','h')",
                     {"2025-01-31T23:30:05.123Z"});
         return "2025-01-31T23:30:05.123Z";
       },
       true},
      {"a database that is no database",
       [](const std::filesystem::path& data) -> std::optional<std::string> {
         std::filesystem::create_directories(data / "db");
         std::ofstream(data / "db" / "health.sqlite3") << std::string(4096, 'x');
         return std::nullopt;
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir data;
    const std::optional<std::string> last = c.prepare(data.path());
    struct Answer {
      std::shared_ptr<Receiver> receiver;
      std::optional<std::chrono::system_clock::time_point> last;
      bool onQueue = false;
    };
    std::promise<Answer> answered;
    Receiver::open(executor, data.path(), key, ephemeral(),
                   [&answered](std::shared_ptr<Receiver> receiver,
                               std::optional<std::chrono::system_clock::time_point> last) {
                     answered.set_value({std::move(receiver), last, Executor::onPoolThread()});
                   });
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(test::kPatience), std::future_status::ready);
    Answer answer = future.get();
    EXPECT_TRUE(answer.onQueue);
    EXPECT_EQ(answer.receiver != nullptr, c.opens);
    EXPECT_EQ(answer.last ? std::optional(ISO8601::string(*answer.last)) : std::nullopt, last);
    if (!c.opens) {
      EXPECT_EQ(test::openFilesUnder(data.path()), std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(answer.receiver->port(), 0) << "open() binds nothing";
    answer.receiver->start();
    EXPECT_NE(boundPort(*answer.receiver), 0);
  }
}

}  // namespace
}  // namespace dovra

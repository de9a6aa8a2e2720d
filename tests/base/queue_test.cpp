#include "base/queue.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/executor.h"
#include "tests/link/loopback.h"

namespace dovra {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Waits until `watch` has let go of what it watches, or kPatience passes.
template <class T>
bool expires(const std::weak_ptr<T>& watch) {
  return test::waitUntil([&] { return watch.expired(); });
}

class QueueTest : public testing::Test {
 protected:
  // Four threads, so that a queue's tasks could overlap if it let them.
  Executor executor{4};
};

TEST_F(QueueTest, RunsEachProducersTasksInOrderOneAtATime) {
  constexpr int kProducers = 4;
  constexpr int kTasks = 500;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> strays{0};
  Queue queue(executor, "dovra.test");  // after what its tasks touch, so it stops first

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasks; ++i) {
        queue.post([&, p, i] {
          if (running.fetch_add(1) != 0) ++overlaps;
          if (!queue.isCurrent() || !Executor::onPoolThread()) ++strays;
          seen[p].push_back(i);
          std::this_thread::yield();
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  queue.sync([] {});

  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(strays.load(), 0);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST_F(QueueTest, AfterRunsOnTheQueueOnceTheDelayHasPassedInDueOrder) {
  test::Mailbox<std::pair<std::string, steady_clock::time_point>> runs;
  std::atomic<int> strays{0};
  Queue queue(executor, "dovra.test");
  auto record = [&](std::string name) {
    return [&, name] {
      if (!queue.isCurrent()) ++strays;
      runs.put({name, steady_clock::now()});
    };
  };

  const auto start = steady_clock::now();
  queue.after(milliseconds(80), record("late"));
  queue.after(milliseconds(30), record("early"));
  queue.post(record("posted"));

  std::vector<std::string> order;
  for (int i = 0; i < 3; ++i) {
    auto run = runs.take();
    ASSERT_TRUE(run);
    order.push_back(run->first);
    if (run->first == "early") {
      EXPECT_GE(run->second - start, milliseconds(30));
    }
    if (run->first == "late") {
      EXPECT_GE(run->second - start, milliseconds(80));
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"posted", "early", "late"}));
  EXPECT_EQ(strays.load(), 0);
}

TEST_F(QueueTest, SyncReturnsAfterTheTaskAndPassesOnItsException) {
  Queue queue(executor, "dovra.test");
  int value = 0;  // written on the queue, read here: sync must order the two
  queue.sync([&] {
    std::this_thread::sleep_for(milliseconds(20));
    value = 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("task failed"); }), std::runtime_error);
  queue.sync([&] { value = 7; });  // the queue still runs after a throwing task
  EXPECT_EQ(value, 7);
}

// With a small pool, a sync from any pool thread could wait for the very
// thread it holds, so it is refused on all of them, not only on its own queue.
TEST_F(QueueTest, SyncFromAnyPoolThreadThrowsInsteadOfWaiting) {
  Queue target(executor, "dovra.test");
  Queue other(executor, "dovra.other");
  for (Queue* from : {&target, &other}) {
    SCOPED_TRACE(from->label());
    std::promise<bool> threw;
    from->post([&] {
      try {
        target.sync([] {});
        threw.set_value(false);
      } catch (const std::logic_error&) {
        threw.set_value(true);
      }
    });
    auto result = threw.get_future();
    ASSERT_EQ(result.wait_for(test::kPatience), std::future_status::ready);
    EXPECT_TRUE(result.get());
  }
}

TEST_F(QueueTest, DestroyedFromItsOwnTaskFinishesThatTaskAndDropsTheRest) {
  auto queue = std::make_unique<Queue>(executor, "dovra.test");
  std::promise<void> finished;
  std::atomic<bool> laterRan{false};
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;

  std::promise<void> bothPosted;
  queue->post([&, gate = bothPosted.get_future().share()] {
    gate.wait();
    queue.reset();
    finished.set_value();  // still running after the queue is gone
  });
  queue->post([&laterRan, sentinel = std::move(sentinel)] { laterRan = true; });
  bothPosted.set_value();

  ASSERT_EQ(finished.get_future().wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(expires(watch)) << "the dropped task kept what it holds";
  EXPECT_FALSE(laterRan.load());
}

TEST_F(QueueTest, DestroyedElsewhereWaitsForTheRunningTask) {
  auto queue = std::make_unique<Queue>(executor, "dovra.test");
  std::promise<void> started;
  std::atomic<bool> finished{false};
  queue->post([&] {
    started.set_value();
    std::this_thread::sleep_for(milliseconds(50));
    finished = true;
  });
  ASSERT_EQ(started.get_future().wait_for(test::kPatience), std::future_status::ready);
  queue.reset();
  EXPECT_TRUE(finished.load());
}

TEST_F(QueueTest, DestroyingTheQueueCancelsItsPendingDelays) {
  auto queue = std::make_unique<Queue>(executor, "dovra.test");
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;
  std::atomic<bool> ran{false};
  queue->after(std::chrono::seconds(30), [&ran, sentinel = std::move(sentinel)] { ran = true; });
  queue.reset();
  EXPECT_TRUE(expires(watch)) << "a cancelled delay kept what it holds";
  EXPECT_FALSE(ran.load());
}

// Withdrawn on the queue, a delayed task never runs, and what it holds goes
// at once rather than when it would have been due. Waiting inside the task
// lets a zero delay expire first, so that its completion is already queued
// when the withdrawal comes.
TEST_F(QueueTest, AWithdrawnDelayNeverRunsAndReleasesWhatItHolds) {
  const struct {
    const char* name;
    std::chrono::steady_clock::duration delay;
    milliseconds waitFirst;
  } cases[] = {
      {"thirty seconds ahead", std::chrono::seconds(30), milliseconds(0)},
      {"due already", milliseconds(0), milliseconds(50)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Queue queue(executor, "dovra.test");
    auto sentinel = std::make_shared<int>(0);
    std::weak_ptr<int> watch = sentinel;
    std::atomic<bool> ran{false};
    queue.sync([&] {
      Queue::Delay delay =
          queue.after(c.delay, [&ran, sentinel = std::move(sentinel)] { ran = true; });
      std::this_thread::sleep_for(c.waitFirst);
      Queue::Delay copy = delay;
      copy.cancel();
      delay.cancel();  // withdrawn already: nothing more happens
    });
    EXPECT_TRUE(expires(watch)) << "a withdrawn delay kept what it holds";
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(test::waitUntil([&] { return executor.pendingDelays() == 0; }))
        << executor.pendingDelays();
  }
}

// The count the receiver's tests read: a delayed task counts until it has
// run, and withdrawing it then changes nothing.
TEST_F(QueueTest, PendingDelaysCountsTasksUntilTheyRun) {
  Queue queue(executor, "dovra.test");
  queue.after(std::chrono::seconds(30), [] {});
  EXPECT_EQ(executor.pendingDelays(), 1);
  std::promise<void> ran;
  Queue::Delay soon = queue.after(milliseconds(1), [&ran] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(test::waitUntil([&] { return executor.pendingDelays() == 1; }))
      << executor.pendingDelays();
  queue.sync([&soon] { soon.cancel(); });
  EXPECT_EQ(executor.pendingDelays(), 1);
}

// A program that exits while a 30 s deadline is pending must not wait for it.
TEST(ExecutorTest, StopsWithADelayPendingAndFreesWhatItHeld) {
  auto executor = std::make_unique<Executor>(2);
  auto queue = std::make_shared<Queue>(*executor, "dovra.test");
  std::weak_ptr<Queue> watch = queue;
  // The delayed task holds its own queue, as the sender's deadline does.
  queue->after(std::chrono::seconds(30), [queue] { queue->label(); });
  queue.reset();
  auto stopped = std::async(std::launch::async, [&] { executor.reset(); });
  ASSERT_EQ(stopped.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(watch.expired());
}

// An ingest runs for hundreds of milliseconds on the receiver's queue; the
// other queues must go on meanwhile.
TEST(ExecutorTest, ALongTaskOnOneQueueDoesNotHoldUpAnother) {
  Executor executor(Executor::defaultThreads());
  ASSERT_GE(executor.threads(), 2u);
  Queue busy(executor, "dovra.busy");
  Queue other(executor, "dovra.other");
  std::promise<void> otherRan;
  auto otherDone = otherRan.get_future().share();
  std::promise<bool> busySawIt;
  busy.post([&, otherDone] {
    busySawIt.set_value(otherDone.wait_for(test::kPatience) == std::future_status::ready);
  });
  other.post([&] { otherRan.set_value(); });
  auto result = busySawIt.get_future();
  ASSERT_EQ(result.wait_for(2 * test::kPatience), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(ExecutorTest, KeepsTheLabelAndNamesItsThreads) {
  Executor executor(2);
  Queue queue(executor, "dovra.receiver.extra");
  EXPECT_EQ(queue.label(), "dovra.receiver.extra");
  char name[32] = {};
  queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "dovra.pool");
  EXPECT_FALSE(Executor::onPoolThread());
}

}  // namespace
}  // namespace dovra

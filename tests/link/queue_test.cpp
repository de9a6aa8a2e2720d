/*
 * Exercises a queue that runs posted, delayed and synchronous tasks one at a time on its own
 * thread, and the ways it can be destroyed. Tasks report through atomics, promises and mailboxes,
 * which the test thread then reads. What a task captures by reference has to outlive the queue's
 * use of it, so the order of the locals matters.
 */
#include "link/queue.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/link/loopback.h"

namespace dovra {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Order is promised per producer only; tasks of different producers may interleave, so each
// producer has its own list.
TEST(QueueTest, RunsEachProducersTasksInOrderOneAtATimeOnItsThread) {
  constexpr int kProducers = 4;
  constexpr int kTasks = 500;
  std::vector<std::vector<int>> seen(kProducers);
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> strays{0};
  Queue queue("dovra.test");  // after what its tasks touch, so it stops first

  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kTasks; ++i) {
        queue.post([&, p, i] {
          // fetch_add returns the count before the increment, so anything but 0 means another task
          // was still in its body.
          if (running.fetch_add(1) != 0) ++overlaps;
          if (!queue.isCurrent()) ++strays;
          // No lock guards these vectors: the queue running one task at a time is what keeps the
          // push safe from races.
          seen[p].push_back(i);
          running.fetch_sub(1);
        });
      }
    });
  }
  for (auto& producer : producers) producer.join();
  // With the producers joined, all 2000 tasks are already queued, so this empty task runs behind
  // them and the checks below see finished lists.
  queue.sync([] {});

  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(strays.load(), 0);
  for (const auto& order : seen) {
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kTasks));
    for (int i = 0; i < kTasks; ++i) EXPECT_EQ(order[i], i);
  }
}

TEST(QueueTest, AfterRunsOnItsThreadOnceTheDelayHasPassedInDueOrder) {
  test::Mailbox<std::pair<std::string, steady_clock::time_point>> runs;
  std::atomic<int> strays{0};
  Queue queue("dovra.test");
  // Builds a task that notes its name and the time it ran. The name is captured by copy because
  // the parameter is gone when the task runs.
  auto record = [&](std::string name) {
    return [&, name] {
      if (!queue.isCurrent()) ++strays;
      runs.put({name, steady_clock::now()});
    };
  };

  const auto start = steady_clock::now();
  // The longer delay is asked for first, so running in order of the calls would give a different
  // result from running in due order.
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

TEST(QueueTest, SyncReturnsAfterTheTaskAndPassesOnItsException) {
  Queue queue("dovra.test");
  int value = 0;  // written on the queue, read here: sync must order the two
  // The sleep makes a sync that returns too early show up as 0 instead of 42.
  queue.sync([&] {
    std::this_thread::sleep_for(milliseconds(20));
    value = 42;
  });
  EXPECT_EQ(value, 42);
  EXPECT_THROW(queue.sync([] { throw std::runtime_error("task failed"); }), std::runtime_error);
  queue.sync([&] { value = 7; });  // the queue still runs after a throwing task
  EXPECT_EQ(value, 7);
}

TEST(QueueTest, SyncFromItsOwnThreadThrowsInsteadOfWaitingForItself) {
  // The result travels through a promise because an assertion about the wait has to be made from
  // outside, with a time limit, in case the inner sync blocks.
  std::promise<bool> threw;
  Queue queue("dovra.test");
  queue.post([&] {
    try {
      queue.sync([] {});
      threw.set_value(false);
    } catch (const std::logic_error&) {
      threw.set_value(true);
    }
  });
  auto result = threw.get_future();
  ASSERT_EQ(result.wait_for(test::kPatience), std::future_status::ready);
  EXPECT_TRUE(result.get());
}

TEST(QueueTest, DestroyedFromItsOwnTaskFinishesThatTaskAndDropsTheRest) {
  auto queue = std::make_unique<Queue>("dovra.test");
  std::promise<void> finished;
  std::atomic<bool> laterRan{false};
  auto sentinel = std::make_shared<int>(0);
  std::weak_ptr<int> watch = sentinel;

  std::promise<void> bothPosted;
  // The gate holds this task until the second post is done; otherwise it could destroy the queue
  // while the test thread still calls post on it.
  queue->post([&, gate = bothPosted.get_future().share()] {
    gate.wait();
    queue.reset();
    finished.set_value();  // still running after the queue is gone
  });
  // Moving the sentinel in leaves the task as its only owner, so the weak pointer expires when the
  // task is destroyed.
  queue->post([&laterRan, sentinel = std::move(sentinel)] { laterRan = true; });
  bothPosted.set_value();

  ASSERT_EQ(finished.get_future().wait_for(test::kPatience), std::future_status::ready);
  // The dropped task is destroyed unrun once the thread winds down.
  const auto deadline = steady_clock::now() + test::kPatience;
  while (!watch.expired() && steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(watch.expired());
  // The sentinel also expires after a task that ran, so only this flag shows that it was dropped.
  EXPECT_FALSE(laterRan.load());
}

// Regression: such a thread used to be detached, so a program that exited
// right after it (dovra-send does, on its result) tore down the libraries'
// state while the thread was still winding down.
TEST(QueueTest, AThreadLeftByADestroyedQueueIsJoinedBeforeTheProcessExits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A fixed name: the death test runs this body again in a new process.
  const std::string marker = testing::TempDir() + "dovra-queue-exit-marker";
  // A marker left by an earlier run would let the check below pass without the task finishing.
  std::remove(marker.c_str());
  EXPECT_EXIT(
      {
        auto queue = std::make_unique<Queue>("dovra.test");
        std::promise<void> gone;
        queue->post([&] {
          queue.reset();
          // Lets the main thread go on to exit while this task still has 300 ms to sleep, so the
          // marker is complete only if exit waits for the thread.
          gone.set_value();
          std::this_thread::sleep_for(milliseconds(300));
          std::FILE* file = std::fopen(marker.c_str(), "w");
          std::fputs("finished", file);
          std::fclose(file);
        });
        gone.get_future().wait();
        std::exit(0);
      },
      testing::ExitedWithCode(0), "");
  std::FILE* file = std::fopen(marker.c_str(), "r");
  ASSERT_NE(file, nullptr) << "the task was cut off at exit";
  char text[16] = {};
  EXPECT_NE(std::fgets(text, sizeof text, file), nullptr);
  std::fclose(file);
  std::remove(marker.c_str());
  EXPECT_STREQ(text, "finished");
}

TEST(QueueTest, DestroyedElsewhereWaitsForTheRunningTask) {
  auto queue = std::make_unique<Queue>("dovra.test");
  std::promise<void> started;
  std::atomic<bool> finished{false};
  queue->post([&] {
    started.set_value();
    std::this_thread::sleep_for(milliseconds(50));
    finished = true;
  });
  // Waiting for the start ensures that the reset meets a running task, not one still queued that
  // could be dropped.
  ASSERT_EQ(started.get_future().wait_for(test::kPatience), std::future_status::ready);
  queue.reset();
  EXPECT_TRUE(finished.load());
}

TEST(QueueTest, NamesItsThreadAfterTheLabelCutToFifteenCharacters) {
  Queue queue("dovra.receiver.extra");
  EXPECT_EQ(queue.label(), "dovra.receiver.extra");
  char name[32] = {};
  // pthread_self has to be called inside the task to name the queue's thread rather than the
  // test's. Linux allows 16 bytes with the closing NUL, so 15 characters remain, while label()
  // keeps the whole text.
  queue.sync([&] { pthread_getname_np(pthread_self(), name, sizeof name); });
  EXPECT_STREQ(name, "dovra.receiver.");
}

}  // namespace
}  // namespace dovra

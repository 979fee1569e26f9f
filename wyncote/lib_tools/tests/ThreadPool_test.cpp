/*
 * Tests Wyncote::ThreadPool: queue order on a single worker, Stop waiting for the task under way
 * while dropping queued ones, tasks queued after Stop being kept until the pool is destroyed,
 * exceptions from tasks, worker exit on destruction, and a pool with no workers. Results are
 * observed by polling with WaitUntil. A Gate holds a task open so that Stop can be caught while it
 * is still waiting.
 */
#include "wyncote/ThreadPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>

#include "TestSupport.h"
#include "platform/Thread.h"
#include "wyncote/Logger.h"

namespace {

using testsupport::Gate;
using testsupport::WaitUntil;

TEST(ThreadPoolTest, OneWorkerRunsTasksInQueueOrderOnOneOtherThread) {
  Wyncote::ThreadPool pool(1);
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  std::atomic<int> running{0};
  bool overlapped = false;
  for (int i = 0; i < 50; ++i) {
    // Each task raises running on entry and lowers it on exit; a count above one means two tasks
    // ran at the same time.
    pool.Enqueue([&, i] {
      if (++running > 1) overlapped = true;
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      --running;
    });
  }
  // The size is read under the same mutex the worker holds while appending.
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 50;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  // Every task must have run on the first task's thread, which is not the test thread.
  for (const auto& id : threads) EXPECT_EQ(id, threads.front());
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  EXPECT_FALSE(overlapped);
}

TEST(ThreadPoolTest, StopWaitsForTheRunningTaskAndDropsTheQueuedOnes) {
  Wyncote::ThreadPool pool(1);
  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<int> laterRuns{0};
  // The weak_ptr expires only when every queued copy of the lambda, each holding captured, has
  // been destroyed.
  auto captured = std::make_shared<int>(7);
  std::weak_ptr<int> watch = captured;

  pool.Enqueue([&] {
    started = true;
    gate.Wait();
    finished = true;
  });
  for (int i = 0; i < 3; ++i) pool.Enqueue([&laterRuns, captured] { ++laterRuns; });
  // After this reset the three queued tasks own the int alone.
  captured.reset();
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));

  // Stop runs on another thread because it blocks while the gate is closed; a timeout after 50 ms
  // shows that it is waiting.
  auto stopping = std::async(std::launch::async, [&pool] { pool.Stop(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  ASSERT_EQ(stopping.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(finished);
  EXPECT_EQ(laterRuns, 0);
  // Stop must destroy the dropped tasks, not merely skip them.
  EXPECT_TRUE(watch.expired()) << "dropped tasks keep their captures";

  // Queued after Stop: accepted, never run, freed with the pool.
  auto late = std::make_shared<int>(1);
  watch = late;
  pool.Enqueue([&laterRuns, late] { ++laterRuns; });
  late.reset();
  // Negative check: room for a run that must not come; a stopped pool
  // marks nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(laterRuns, 0);
  EXPECT_FALSE(watch.expired()) << "kept until the pool goes";
}

TEST(ThreadPoolTest, TaskQueuedAfterStopIsFreedWithThePool) {
  std::weak_ptr<int> watch;
  {
    Wyncote::ThreadPool pool(1);
    pool.Stop();
    auto captured = std::make_shared<int>(1);
    watch = captured;
    // The task is accepted but never runs; its capture must be released when the pool leaves this
    // scope.
    pool.Enqueue([captured] {});
  }
  EXPECT_TRUE(watch.expired());
}

TEST(ThreadPoolTest, ThrowingTaskIsLoggedAndTheWorkerGoesOn) {
  Wyncote::ThreadPool pool(1);
  std::atomic<int> after{0};
  // Both a std::exception and a non-standard throw are queued. Only the first has a text to find
  // in the log.
  pool.Enqueue([] { throw std::runtime_error("task failure probe"); });
  pool.Enqueue([] { throw 42; });
  pool.Enqueue([&after] { ++after; });
  ASSERT_TRUE(WaitUntil([&] { return after.load() == 1; }));
  const std::string log = testsupport::ReadFile(CLogger::GetInstance()->CurrentDayFilePath());
  EXPECT_NE(log.find("task failure probe"), std::string::npos);
}

TEST(ThreadPoolTest, DestroyingARunningPoolStopsItsWorkers) {
  std::string workerId;
  {
    Wyncote::ThreadPool pool(2);
    std::promise<uint64_t> id;
    // The promise hands the worker's id back; get below blocks until the task has run, so the pool
    // is still running when it is destroyed.
    pool.Enqueue([&id] { id.set_value(platform::CurrentThreadId()); });
    workerId = std::to_string(id.get_future().get());
  }
  const std::string log = testsupport::ReadFile(CLogger::GetInstance()->CurrentDayFilePath());
  // Each exiting worker logs a line with its thread id; this checks the one that ran the task.
  EXPECT_NE(log.find(Utf8ToAnsi("池线程退出::[" + workerId + "]")), std::string::npos);
}

TEST(ThreadPoolTest, PoolWithoutWorkersNeverRunsTasks) {
  std::atomic<int> runs{0};
  // With zero workers nothing ever takes the task from the queue.
  Wyncote::ThreadPool pool(0);
  pool.Enqueue([&runs] { ++runs; });
  // Negative check: room for a run that must not come; a pool without
  // workers marks nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(runs, 0);
}

}  // namespace

#include "wyncote/Timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "TestSupport.h"
#include "testsupport/Threads.h"
#include "wyncote/Logger.h"

namespace {

using Mode = yb::CTimer::RunMode;
using testsupport::Gate;
using testsupport::WaitUntil;
// Negative checks: room for a run that must not come. A pass of the timer
// that finds nothing due marks nothing the test could wait for.
constexpr auto kQuietPeriod = std::chrono::milliseconds(30);
// Long enough that a task runs once only within a test.
constexpr uint64_t kLongInterval = 1000000;

// Both forms behave alike here; the timer's clock is moved by the test.
class TimerTest : public ::testing::TestWithParam<Mode> {
 protected:
  TimerTest() : timer_(GetParam(), [this] { return tick_.load(); }) {}

  std::atomic<uint64_t> tick_{100000};
  yb::CTimer timer_;
};

INSTANTIATE_TEST_SUITE_P(BothForms, TimerTest, ::testing::Values(Mode::Detached, Mode::Inline),
                         [](const ::testing::TestParamInfo<Mode>& param) {
                           return param.param == Mode::Detached ? std::string("Detached")
                                                                : std::string("Inline");
                         });

TEST_P(TimerTest, IdsCountFromOneAndZeroIntervalIsRefused) {
  EXPECT_EQ(timer_.addTimer(
                0, [] {}, false),
            -1);
  EXPECT_EQ(timer_.addTimer(
                1000, [] {}, false),
            1);
  EXPECT_EQ(timer_.addTimer(
                1000, [] {}, false),
            2);
  EXPECT_EQ(timer_.addTimer(
                0, [] {}, true),
            -1);
  EXPECT_EQ(timer_.addTimer(
                1000, [] {}, false),
            3);
}

TEST_P(TimerTest, FirstRunAfterOneIntervalThenOneIntervalAfterEachRun) {
  std::atomic<int> runs{0};
  timer_.addTimer(
      2000, [&runs] { ++runs; }, false);
  tick_ = 100000 + 1999;
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(runs, 0);
  tick_ = 100000 + 2000;
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  // Due again 2000 ms after the run's start; a late pass is not caught up.
  tick_ = 100000 + 3999;
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(runs, 1);
  tick_ = 100000 + 9000;
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 2; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(runs, 2);
}

TEST_P(TimerTest, RunAtOnceRunsAtTheFirstPass) {
  std::atomic<int> runs{0};
  timer_.addTimer(
      2000, [&runs] { ++runs; }, true);
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(runs, 1);
}

TEST_P(TimerTest, CancelledTaskNeverRunsAgain) {
  std::atomic<int> cancelledRuns{0};
  std::atomic<int> otherRuns{0};
  const int id = timer_.addTimer(
      10, [&cancelledRuns] { ++cancelledRuns; }, true);
  timer_.addTimer(
      10, [&otherRuns] { ++otherRuns; }, true);
  ASSERT_TRUE(WaitUntil([&] { return cancelledRuns.load() == 1 && otherRuns.load() == 1; }));
  timer_.cancel(id);
  timer_.cancel(12345);  // unknown: nothing happens
  for (int step = 1; step <= 3; ++step) {
    tick_ += 10;
    ASSERT_TRUE(WaitUntil([&] { return otherRuns.load() == 1 + step; }));
  }
  EXPECT_EQ(cancelledRuns, 1);
}

TEST_P(TimerTest, RestartsAfterStop) {
  std::atomic<int> runs{0};
  EXPECT_EQ(timer_.addTimer(
                10, [&runs] { ++runs; }, true),
            1);
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  timer_.stop();
  timer_.stop();  // already stopped: nothing
  tick_ += 100;
  std::this_thread::sleep_for(kQuietPeriod);
  EXPECT_EQ(runs, 1) << "stop removes every task";

  EXPECT_EQ(timer_.addTimer(
                10, [&runs] { runs += 10; }, false),
            2);
  tick_ += 10;
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 11; }));
}

// A user that stops and restarts its timer with every connection of a server
// that keeps dropping it: the lines of the starts and stops stay few.
TEST_P(TimerTest, StartsAndStopsAtWillWriteABoundedLog) {
  // A log of this test's own: other timer tests may run beside it in other
  // processes.
  testsupport::TempDir folder;
  CLogger* logger = CLogger::GetInstance();
  logger->EnableAsync(false);
  logger->InitWithModulePath(folder.path() + "/timer_test");
  constexpr int kRestarts = 100;
  for (int i = 0; i < kRestarts; ++i) {
    timer_.start();
    timer_.stop();
  }
  const std::string log = testsupport::ReadFile(logger->CurrentDayFilePath());
  logger->Init(nullptr);
  const std::string word = Utf8ToAnsi("定时器");
  size_t lines = 0;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    if (log.substr(start, end - start).find(word) != std::string::npos) ++lines;
    start = end + 1;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 10u) << "four lines per restart";
}

TEST_P(TimerTest, ThrowingRunIsLoggedAndTheTimerGoesOn) {
  std::atomic<int> runs{0};
  timer_.addTimer(
      10, [] { throw std::runtime_error("timer failure probe"); }, true);
  timer_.addTimer(
      10, [&runs] { ++runs; }, true);
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 1; }));
  tick_ += 10;
  ASSERT_TRUE(WaitUntil([&] { return runs.load() == 2; }));
}

TEST(TimerInlineTest, DueRunsGoInDueOrderThenInOrderAdded) {
  std::atomic<uint64_t> tick{100000};
  yb::CTimer timer(Mode::Inline, [&tick] { return tick.load(); });
  std::mutex mutex;
  std::vector<char> order;
  auto record = [&](char name) {
    return [&, name] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(name);
    };
  };
  timer.addTimer(30, record('A'), false);
  timer.addTimer(20, record('B'), false);
  timer.addTimer(20, record('C'), false);
  tick = 100000 + 30;  // all three due in one pass
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return order.size() == 3;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(order, (std::vector<char>{'B', 'C', 'A'}));
}

TEST(TimerInlineTest, RunMayAddAndCancelOnItsOwnTimer) {
  std::atomic<uint64_t> tick{100000};
  yb::CTimer timer(Mode::Inline, [&tick] { return tick.load(); });
  std::atomic<int> addedRuns{0};
  std::atomic<int> selfId{0};
  selfId = timer.addTimer(
      10,
      [&] {
        timer.addTimer(
            10, [&addedRuns] { ++addedRuns; }, true);
        timer.cancel(selfId);
      },
      true);
  ASSERT_TRUE(WaitUntil([&] { return addedRuns.load() == 1; }));
}

// A run that blocks holds up the other tasks only in the inline form.
TEST(TimerFormsTest, SlowRunDelaysOtherTasksOnlyInTheInlineForm) {
  for (Mode mode : {Mode::Detached, Mode::Inline}) {
    SCOPED_TRACE(mode == Mode::Detached ? "detached" : "inline");
    std::atomic<uint64_t> tick{kLongInterval};
    Gate gate;
    std::atomic<bool> slowStarted{false};
    std::atomic<int> fastRuns{0};
    {
      yb::CTimer timer(mode, [&tick] { return tick.load(); });
      timer.addTimer(
          kLongInterval,
          [&] {
            slowStarted = true;
            gate.Wait();
          },
          true);
      ASSERT_TRUE(WaitUntil([&] { return slowStarted.load(); }));
      timer.addTimer(
          10, [&fastRuns] { ++fastRuns; }, true);
      tick += 10;
      if (mode == Mode::Detached) {
        EXPECT_TRUE(WaitUntil([&] { return fastRuns.load() >= 1; }));
      } else {
        std::this_thread::sleep_for(kQuietPeriod);
        EXPECT_EQ(fastRuns, 0);
      }
      gate.Open();
      EXPECT_TRUE(WaitUntil([&] { return fastRuns.load() >= 1; }));
    }
  }
}

// A run that blocks (on a lock held elsewhere, say) must not gather a new
// thread for every run that falls due meanwhile: those runs are skipped.
TEST(TimerDetachedTest, RunsDueWhileTheTaskStillRunsAreSkippedNotPiledUp) {
  // Declared before the timer, whose destructor waits for the runs that use them.
  std::atomic<uint64_t> tick{kLongInterval};
  std::atomic<uint64_t> passes{0};
  Gate gate;
  std::atomic<int> started{0};
  std::atomic<int> finished{0};
  yb::CTimer timer(Mode::Detached, [&] {
    ++passes;
    return tick.load();
  });
  timer.addTimer(
      10,
      [&] {
        ++started;
        gate.Wait();
        ++finished;
      },
      true);
  ASSERT_TRUE(WaitUntil([&] { return started.load() == 1; }));
  // Twenty more runs fall due, each seen by a pass of the timer thread.
  for (int due = 0; due < 20; ++due) {
    tick += 10;
    const uint64_t seen = passes.load();
    ASSERT_TRUE(WaitUntil([&] { return passes.load() >= seen + 2; }));
  }
  EXPECT_EQ(started.load(), 1);
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return finished.load() == 1; }));
  // The task runs again once its run has ended (which is a little after
  // its body has returned: the clock moves on until then).
  ASSERT_TRUE(WaitUntil([&] {
    tick += 10;
    return finished.load() >= 2;
  }));
}

TEST(TimerDetachedTest, StopWaitsForTheRunInFlight) {
  std::atomic<uint64_t> tick{kLongInterval};
  yb::CTimer timer(Mode::Detached, [&tick] { return tick.load(); });
  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  timer.addTimer(
      kLongInterval,
      [&] {
        started = true;
        gate.Wait();
        finished = true;
      },
      true);
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  auto stopping = std::async(std::launch::async, [&timer] { timer.stop(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  ASSERT_EQ(stopping.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(finished);
  const std::string log = testsupport::ReadFile(CLogger::GetInstance()->CurrentDayFilePath());
  EXPECT_NE(log.find(Utf8ToAnsi("yb::CTimer::stop停止定时器")), std::string::npos);
  EXPECT_NE(log.find(Utf8ToAnsi("yb::CTimer::stop定时器所有任务都执行完了")), std::string::npos);
}

TEST(TimerInlineTest, StopWaitsForTheRunsOfTheCurrentPass) {
  std::atomic<uint64_t> tick{kLongInterval};
  yb::CTimer timer(Mode::Inline, [&tick] { return tick.load(); });
  Gate gate;
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  timer.addTimer(
      kLongInterval,
      [&] {
        started = true;
        gate.Wait();
        finished = true;
      },
      true);
  ASSERT_TRUE(WaitUntil([&] { return started.load(); }));
  auto stopping = std::async(std::launch::async, [&timer] { timer.stop(); });
  EXPECT_EQ(stopping.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  gate.Open();
  ASSERT_EQ(stopping.wait_for(testsupport::kWaitLimit), std::future_status::ready);
  EXPECT_TRUE(finished);
}

// Starts the timer thread with one task due in a long while and returns the
// thread's id once it has gone to sleep; 0 when that was not seen.
int StartAsleep(yb::CTimer& timer) {
  // Threads made at a process's first line or first thread (the logger's,
  // a sanitizer's) come before the count.
  WRITE_LOG(LOG_LEVEL_INFO, "timer wake-up probe");
  std::thread([] {}).join();
  const std::set<int> before = testsupport::ThreadIds();
  timer.addTimer(
      kLongInterval, [] {}, false);
  std::set<int> added;
  const bool started = WaitUntil([&] {
    added.clear();
    for (int id : testsupport::ThreadIds()) {
      if (before.count(id) == 0) added.insert(id);
    }
    return !added.empty();
  });
  if (!started || added.size() != 1) return 0;
  const int thread = *added.begin();
  return WaitUntil([thread] { return testsupport::ThreadState(thread) == 'S'; }) ? thread : 0;
}

// On the steady clock the timer thread sleeps until a task is due, a task is
// added or the timer stops: over a few runs of a task it wakes a few times
// per run, where a thread that looks every millisecond wakes hundreds of
// times. The wake-ups are counted by the kernel, outside the timer.
TEST(TimerSteadyClockTest, TheTimerThreadWakesOnlyForDueRunsAddedTasksAndStop) {
  constexpr uint64_t kInterval = 100;
  constexpr int kRuns = 5;
  for (Mode mode : {Mode::Detached, Mode::Inline}) {
    SCOPED_TRACE(mode == Mode::Detached ? "detached" : "inline");
    {
      yb::CTimer timer(mode);
      const int timerThread = StartAsleep(timer);
      ASSERT_NE(timerThread, 0);
      const long switchesBefore = testsupport::VoluntarySwitches(timerThread);
      ASSERT_GE(switchesBefore, 0);
      // Added while the thread sleeps for a long while: it wakes for it.
      std::atomic<int> runs{0};
      timer.addTimer(
          kInterval, [&runs] { ++runs; }, false);
      ASSERT_TRUE(WaitUntil([&] { return runs.load() >= kRuns; }));
      const long wakeUps = testsupport::VoluntarySwitches(timerThread) - switchesBefore;
      // Each run: its due time, and in the detached form the end of its
      // thread; some room for a lock met taken.
      EXPECT_LE(wakeUps, 8 * kRuns) << "the timer thread woke " << wakeUps << " times for " << runs.load()
                                    << " runs " << kInterval << " ms apart";
    }

    auto timer = std::make_unique<yb::CTimer>(mode);
    const int timerThread = StartAsleep(*timer);
    ASSERT_NE(timerThread, 0);
    // Run at once even when the clock (the steady clock's milliseconds, time
    // since boot) is short of the interval.
    const uint64_t beyondTheClock =
        static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::steady_clock::now().time_since_epoch())
                                  .count()) +
        kLongInterval;
    std::atomic<bool> ranAtOnce{false};
    timer->addTimer(
        beyondTheClock, [&ranAtOnce] { ranAtOnce = true; }, true);
    EXPECT_TRUE(WaitUntil([&] { return ranAtOnce.load(); }));
    ASSERT_TRUE(WaitUntil([&] { return testsupport::ThreadState(timerThread) == 'S'; }));
    // stop wakes the sleeping thread; were it to sleep on, the test fails
    // here and leaves the timer to the process's end.
    auto stopped = std::make_shared<std::promise<void>>();
    std::future<void> stopping = stopped->get_future();
    std::thread([timer = timer.get(), stopped] {
      timer->stop();
      stopped->set_value();
    }).detach();
    if (stopping.wait_for(testsupport::kWaitLimit) != std::future_status::ready) {
      timer.release();
      FAIL() << "stop did not end the sleeping timer thread";
    }
  }
}

}  // namespace

#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "wyncote/LogThrottle.h"

namespace yb {

// Periodic tasks at intervals in milliseconds. A timer thread sleeps until
// the next task is due, a task is added, a detached run ends (to join its
// thread) or the timer stops; with an injected clock, whose moves it cannot
// see, it looks at the clock about once per millisecond. Two forms:
// - RunMode::Detached: each due run gets a thread of its own, so a slow run
//   never delays the others; stop() waits for every run in flight. A run
//   that falls due while the task's previous run is still going is skipped
//   (the next is due one interval later), so runs of a task that blocks
//   never pile up as threads behind it.
// - RunMode::Inline: due runs execute one after another on the timer thread
//   itself, after the pass; a run may call addTimer or cancel on its timer.
// stop() must not be called from a run of the same timer.
class CTimer {
 public:
  enum class RunMode { Detached, Inline };
  // Milliseconds since a fixed point; tests inject their own.
  using TickSource = std::function<uint64_t()>;

  explicit CTimer(RunMode mode = RunMode::Detached, TickSource ticks = TickSource());
  // stop(), then frees everything.
  ~CTimer();
  CTimer(const CTimer&) = delete;
  CTimer& operator=(const CTimer&) = delete;

  // Adds a repeating task and starts the timer thread when none runs. The
  // first run is due one interval from now, or at the next pass when
  // `runAtOnce` is set. Returns the task's id (1, 2, ...), or -1 for an
  // interval of 0.
  int addTimer(uint64_t interval, const std::function<void()>& task, bool runAtOnce = false);

  // No run of the task starts after this; a run in flight completes.
  void cancel(int id);

  // Creates the timer thread when none exists.
  void start();

  // Removes every task and ends the timer thread (see the class comment for
  // what it waits for). A later addTimer starts the timer again.
  void stop();

 private:
  struct TimerTask {
    int id;
    int kind;  // kRepeat or kOnce
    uint64_t interval;
    uint64_t startTick;
    uint64_t lastRunTick;
    bool enabled;
    std::function<void()> task;
    // Set while a run of the task is in flight (detached form).
    std::shared_ptr<std::atomic<bool>> running;
  };

  void StartLocked();
  // Marks a change the timer thread must look at and wakes it.
  void WakeLocked();
  void run();
  void fire(std::function<void()> task, std::shared_ptr<std::atomic<bool>> running);
  void RunOne(const std::function<void()>& task);
  // Joins the run threads that have finished (all of them when `all`).
  void JoinFinishedRuns(bool all);

  const RunMode m_mode;
  const bool m_injectedClock;
  TickSource m_ticks;

  std::mutex m_mutex;
  // The timer thread's sleep; woken with m_changed set (under m_mutex).
  std::condition_variable m_wake;
  std::list<TimerTask> m_tasks;
  std::atomic<bool> m_running;
  bool m_changed;
  std::shared_ptr<std::thread> m_timerThread;
  std::atomic<int> m_inFlight;
  int m_nextId;

  // Threads of the detached-run form: owned here and joined once finished.
  std::mutex m_runsMutex;
  std::condition_variable m_runsCondition;
  std::list<std::thread> m_runThreads;
  std::list<std::thread::id> m_finishedRuns;

  // Bounds the lines of this timer's starts and stops across restarts.
  LogThrottle m_lifeLog;
};

}  // namespace yb

#include "wyncote/Timer.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "platform/Thread.h"
#include "platform/Time.h"
#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"

// WRITE_LOG for a line of the timer's start or stop, through m_lifeLog.
#define WRITE_LIFE_LOG(level, ...)              \
  WRITE_LOG_THROTTLED_COUNTED(m_lifeLog, level, \
                              "(%llu lines of this timer's starts and stops were left out)", __VA_ARGS__)

namespace yb {

namespace {
constexpr int kRepeat = 0;
constexpr int kOnce = 1;
// With an injected clock the timer cannot know when the clock moves, so it
// looks at it again after this long at most.
constexpr uint64_t kInjectedClockLookMilliseconds = 1;
constexpr uint64_t kNothingDue = std::numeric_limits<uint64_t>::max();
// A wait longer than this is cut (and looked at again): keeps the deadline
// far from the clock's range.
constexpr uint64_t kLongestWaitMilliseconds = 24ULL * 3600 * 1000;
constexpr const char* kStopSite = "yb::CTimer::stop";
// The lines of a timer's starts and stops: the first kLifeLogBurst, then one
// per kLifeLogInterval, for a user that stops and restarts its timer with
// every connection of a server that keeps dropping it.
constexpr unsigned kLifeLogBurst = 8;
constexpr std::chrono::milliseconds kLifeLogInterval{60000};

uint64_t DueTick(uint64_t lastRunTick, uint64_t interval) { return lastRunTick + interval; }
}  // namespace

CTimer::CTimer(RunMode mode, TickSource ticks)
    : m_mode(mode),
      m_injectedClock(static_cast<bool>(ticks)),
      m_ticks(ticks ? std::move(ticks) : TickSource(&platform::GetTickCount64)),
      m_running(true),
      m_changed(false),
      m_inFlight(0),
      m_nextId(1),
      m_lifeLog(kLifeLogBurst, kLifeLogInterval) {}

CTimer::~CTimer() {
  stop();
  JoinFinishedRuns(true);
}

int CTimer::addTimer(uint64_t interval, const std::function<void()>& task, bool runAtOnce) {
  if (interval == 0) return -1;
  std::lock_guard<std::mutex> lock(m_mutex);
  const int id = m_nextId++;
  const uint64_t now = m_ticks();
  // Run at once: due at tick `interval` as before, or now when the clock has
  // not reached that yet (a machine up for less than the interval); the
  // tick arithmetic wraps, so the due tick is then exactly `now`.
  const uint64_t firstLastRun = !runAtOnce ? now : now >= interval ? 0 : now - interval;
  m_tasks.push_back(TimerTask{id, kRepeat, interval, now, firstLastRun, true, task,
                              std::make_shared<std::atomic<bool>>(false)});
  StartLocked();
  WakeLocked();
  return id;
}

void CTimer::cancel(int id) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (TimerTask& task : m_tasks) {
    if (task.id == id) {
      task.enabled = false;
      return;
    }
  }
}

void CTimer::start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  StartLocked();
}

void CTimer::WakeLocked() {
  m_changed = true;
  m_wake.notify_all();
}

void CTimer::StartLocked() {
  if (m_timerThread) return;
  m_running = true;
  m_timerThread = std::make_shared<std::thread>(&CTimer::run, this);
}

void CTimer::stop() {
  std::shared_ptr<std::thread> timerThread;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_running) return;
    m_running = false;
    m_tasks.clear();
    timerThread = std::move(m_timerThread);
    m_timerThread.reset();
    WakeLocked();
  }
  if (m_mode == RunMode::Detached) {
    WRITE_LIFE_LOG(LOG_LEVEL_INFO, "%s停止定时器", kStopSite);
    // The timer thread fires no new run once running is clear, but a pass
    // may still be handing out its runs: wait for the thread first, then
    // for every run it started.
    if (timerThread && timerThread->joinable()) timerThread->join();
    timerThread.reset();
    {
      std::unique_lock<std::mutex> lock(m_runsMutex);
      m_runsCondition.wait(lock, [this] { return m_inFlight.load() == 0; });
    }
    JoinFinishedRuns(true);
    WRITE_LIFE_LOG(LOG_LEVEL_INFO, "%s定时器所有任务都执行完了", kStopSite);
  } else {
    WRITE_LIFE_LOG(LOG_LEVEL_INFO, "%s正在关闭所有定时器", kStopSite);
    if (timerThread && timerThread->joinable()) timerThread->join();
    timerThread.reset();
    WRITE_LIFE_LOG(LOG_LEVEL_INFO, "%s所有定时器已关闭", kStopSite);
  }
}

void CTimer::run() {
  const std::string threadId = std::to_string(platform::CurrentThreadId());
  WRITE_LIFE_LOG(LOG_LEVEL_DEBUG, "[%s]定时器线程启动", threadId.c_str());
  std::vector<std::function<void()>> dueRuns;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (m_running) {
    m_changed = false;
    // Stable: tasks due at the same tick keep the order they were added in.
    m_tasks.sort([](const TimerTask& a, const TimerTask& b) {
      return DueTick(a.lastRunTick, a.interval) < DueTick(b.lastRunTick, b.interval);
    });
    const uint64_t now = m_ticks();
    for (auto it = m_tasks.begin(); it != m_tasks.end();) {
      if (!it->enabled) {
        it = m_tasks.erase(it);
        continue;
      }
      if (DueTick(it->lastRunTick, it->interval) > now) break;
      it->lastRunTick = now;
      if (m_mode == RunMode::Detached) {
        // A run still in flight stands for this one too.
        if (!it->running->exchange(true)) fire(it->task, it->running);
      } else {
        dueRuns.push_back(it->task);
      }
      if (it->kind == kOnce) {
        it = m_tasks.erase(it);
      } else {
        ++it;
      }
    }
    if (m_mode == RunMode::Detached) {
      lock.unlock();
      JoinFinishedRuns(false);
      lock.lock();
    } else if (!dueRuns.empty()) {
      // A run may add or cancel tasks: that marks a change, and the loop
      // looks again before it waits.
      lock.unlock();
      for (const std::function<void()>& task : dueRuns) RunOne(task);
      dueRuns.clear();
      lock.lock();
    }
    if (!m_running || m_changed) continue;
    // Sleep until the next task is due, a task is added, a run ends (its
    // thread is then joined) or the timer stops.
    uint64_t nextDue = kNothingDue;
    for (const TimerTask& task : m_tasks) {
      if (task.enabled) nextDue = std::min(nextDue, DueTick(task.lastRunTick, task.interval));
    }
    const uint64_t lookedAt = m_ticks();
    if (nextDue <= lookedAt) continue;
    uint64_t wait = std::min(nextDue - lookedAt, kLongestWaitMilliseconds);
    if (m_injectedClock) wait = std::min(wait, kInjectedClockLookMilliseconds);
    const auto wakeUp = [this] { return !m_running || m_changed; };
    if (nextDue == kNothingDue && !m_injectedClock) {
      m_wake.wait(lock, wakeUp);
    } else {
      m_wake.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(wait), wakeUp);
    }
  }
  lock.unlock();
  WRITE_LIFE_LOG(LOG_LEVEL_DEBUG, "[%s]定时器线程结束", threadId.c_str());
}

void CTimer::RunOne(const std::function<void()>& task) {
  if (!task) return;
  GUARD_CALLBACK(task, "定时器任务异常::", "定时器任务异常");
}

void CTimer::fire(std::function<void()> task, std::shared_ptr<std::atomic<bool>> running) {
  std::lock_guard<std::mutex> lock(m_runsMutex);
  ++m_inFlight;
  m_runThreads.emplace_back([this, task = std::move(task), running = std::move(running)]() mutable {
    RunOne(task);
    task = nullptr;  // captures are freed before the run counts as finished
    running->store(false);
    {
      std::lock_guard<std::mutex> runsLock(m_runsMutex);
      m_finishedRuns.push_back(std::this_thread::get_id());
      --m_inFlight;
      m_runsCondition.notify_all();
    }
    // The timer thread joins this thread at its next look. The timer lives
    // on until this thread is joined (stop and the destructor join them all).
    std::lock_guard<std::mutex> timerLock(m_mutex);
    WakeLocked();
  });
}

void CTimer::JoinFinishedRuns(bool all) {
  std::list<std::thread> finished;
  {
    std::lock_guard<std::mutex> lock(m_runsMutex);
    if (all) {
      finished.swap(m_runThreads);
      m_finishedRuns.clear();
    } else {
      for (const std::thread::id& id : m_finishedRuns) {
        for (auto it = m_runThreads.begin(); it != m_runThreads.end(); ++it) {
          if (it->get_id() == id) {
            finished.splice(finished.end(), m_runThreads, it);
            break;
          }
        }
      }
      m_finishedRuns.clear();
    }
  }
  for (std::thread& thread : finished) {
    if (thread.joinable()) thread.join();
  }
}

}  // namespace yb

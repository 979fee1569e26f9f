/*
 * Runs queued tasks on a fixed set of worker threads that share one FIFO list, guarded by m_mutex
 * and signalled through m_condition. Enqueue appends a task and wakes one worker. Stop sets the
 * flag, wakes every worker, joins them, then drops the tasks still queued. Workers leave as soon
 * as they see the flag, even with tasks waiting. Each task runs under GUARD_CALLBACK, with failure
 * text naming the worker's thread.
 */
#include "wyncote/ThreadPool.h"

#include <exception>
#include <string>

#include "platform/Thread.h"
#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"

namespace Wyncote {

ThreadPool::ThreadPool(int threadCount) : m_threadCount(threadCount), m_stop(false) {
  // A count of zero or less starts no worker, so enqueued tasks then just wait until they are
  // discarded.
  for (int i = 0; i < m_threadCount; ++i) m_workers.emplace_back(&ThreadPool::WorkerLoop, this);
}

ThreadPool::~ThreadPool() {
  if (!m_stop) Stop();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_tasks.clear();
}

void ThreadPool::Enqueue(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_tasks.push_back(std::move(task));
  }
  m_condition.notify_one();
}

void ThreadPool::Stop() {
  // Serialises concurrent Stop calls, so only one of them joins the workers.
  std::lock_guard<std::mutex> stopLock(m_stopMutex);
  {
    // Set under the workers' mutex, so no worker misses the wake-up.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_condition.notify_all();
  for (std::thread& worker : m_workers) {
    if (worker.joinable()) worker.join();
  }
  // Once this is cleared, a later Stop finds no thread to join.
  m_workers.clear();
  std::list<std::function<void()>> discarded;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // The pending tasks are moved out under the lock and freed when `discarded` leaves scope.
    discarded.swap(m_tasks);
  }
  // Destroyed outside the lock: a task's captures may do anything when freed.
}

void ThreadPool::WorkerLoop() {
  const std::string threadId = std::to_string(platform::CurrentThreadId());
  WRITE_LOG(LOG_LEVEL_INFO, "池线程启动::[%s]", threadId.c_str());
  const std::string taskFailedText = "池线程任务异常::[" + threadId + "]";
  const std::string taskFailedPrefix = taskFailedText + " ";
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      // The predicate covers spurious wake-ups and a notify sent before this worker began waiting.
      m_condition.wait(lock, [this] { return !m_tasks.empty() || m_stop; });
      // The flag is checked before a task is taken, so no queued task starts after Stop.
      if (m_stop) break;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    // An empty function is skipped rather than called.
    if (task) GUARD_CALLBACK(task, taskFailedPrefix.c_str(), taskFailedText.c_str());
  }
  WRITE_LOG(LOG_LEVEL_INFO, "池线程退出::[%s]", threadId.c_str());
}

}  // namespace Wyncote

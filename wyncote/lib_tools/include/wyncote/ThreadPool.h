#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace Wyncote {

// A fixed set of worker threads taking tasks from one queue in order. With
// one worker, tasks run one at a time in exactly the order queued.
// A task that throws is logged and the worker goes on with the next one.
class ThreadPool {
 public:
  explicit ThreadPool(int threadCount);
  // Stops the pool unless it is stopped already.
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task; a task queued after Stop never runs and is freed with
  // the pool.
  void Enqueue(std::function<void()> task);

  // Wakes the workers, waits for the task each is running, and discards the
  // tasks still queued. Must not be called from a worker of this pool.
  void Stop();

 private:
  void WorkerLoop();

  int m_threadCount;
  std::atomic<bool> m_stop;
  std::mutex m_mutex;
  std::condition_variable m_condition;
  std::vector<std::thread> m_workers;
  std::list<std::function<void()>> m_tasks;
  // Makes concurrent Stop calls join the workers exactly once.
  std::mutex m_stopMutex;
};

}  // namespace Wyncote

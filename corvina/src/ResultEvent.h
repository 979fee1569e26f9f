// The result slot through which a callback hands the outcome of a start-up
// step (or of the subscription) to the thread that waits for it.
#pragma once

#include <condition_variable>
#include <mutex>

class ResultEvent {
 public:
  // Any thread: records the outcome and wakes one waiter. A Set that happens
  // before the Wait begins is kept.
  void Set(bool value);

  // True with the outcome in `value` when one was set (before or during the
  // wait); false after `timeoutMs` without one. Either way the slot is armed
  // again for the next step when Wait returns.
  bool Wait(bool& value, int timeoutMs);

 private:
  bool signaled_ = false;
  bool value_ = false;
  std::mutex mutex_;
  std::condition_variable condition_;
};

#include "ResultEvent.h"

#include <chrono>

void ResultEvent::Set(bool value) {
  // Notify under the lock: a waiter that returns and lets the owner go away
  // cannot do so before this call has finished with the condition variable.
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  value_ = value;
  condition_.notify_one();
}

bool ResultEvent::Wait(bool& value, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                      [this] { return signaled_; });
  const bool signaled = signaled_;
  if (signaled) value = value_;
  signaled_ = false;
  return signaled;
}

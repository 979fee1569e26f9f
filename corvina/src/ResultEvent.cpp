#include "ResultEvent.h"

#include <chrono>

#include "wyncote/Logger.h"

void ResultEvent::Set(bool value) {
  // Notify under the lock: a waiter that returns and lets the owner go away
  // cannot do so before this call has finished with the condition variable.
  std::lock_guard<std::mutex> lock(mutex_);
  signaled_ = true;
  value_ = value;
  answerArrived_ = false;
  condition_.notify_one();
}

void ResultEvent::AnswerArrived() {
  std::lock_guard<std::mutex> lock(mutex_);
  answerArrived_ = true;
}

void ResultEvent::AnswerDropped() {
  std::lock_guard<std::mutex> lock(mutex_);
  answerArrived_ = false;
  condition_.notify_one();
}

bool ResultEvent::Wait(bool& value, int timeoutMs, int appliedLimitMs) {
  std::unique_lock<std::mutex> lock(mutex_);
  condition_.wait_for(lock, std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs),
                      [this] { return signaled_; });
  if (!signaled_ && answerArrived_ && appliedLimitMs > 0) {
    WRITE_LOG(LOG_LEVEL_INFO, "answer arrived within %d ms; waiting until it is applied (at most %d ms)",
              timeoutMs, appliedLimitMs);
    condition_.wait_for(lock, std::chrono::milliseconds(appliedLimitMs),
                        [this] { return signaled_ || !answerArrived_; });
  }
  const bool signaled = signaled_;
  if (signaled) value = value_;
  signaled_ = false;
  return signaled;
}

// The result slot through which a callback hands the outcome of a start-up
// step (or of the subscription) to the thread that waits for it.
#pragma once

#include <condition_variable>
#include <mutex>

class ResultEvent {
 public:
  // Any thread: records the outcome and wakes one waiter. A Set that happens
  // before the Wait begins is kept. Ends an arrived answer.
  void Set(bool value);

  // An awaited answer has arrived and is being applied: its Set follows, or
  // AnswerDropped when it could not be applied.
  void AnswerArrived();
  void AnswerDropped();

  // True with the outcome in `value` when one was set (before or during the
  // wait); false after `timeoutMs` without one. An answer that has arrived
  // when the time is up is waited for until it is applied or dropped, at
  // most `appliedLimitMs` more (a large answer takes a while to apply; a
  // stuck one must not hold the wait for ever). Either way the slot is armed
  // again for the next step when Wait returns.
  bool Wait(bool& value, int timeoutMs, int appliedLimitMs = 0);

 private:
  bool signaled_ = false;
  bool value_ = false;
  bool answerArrived_ = false;
  std::mutex mutex_;
  std::condition_variable condition_;
};

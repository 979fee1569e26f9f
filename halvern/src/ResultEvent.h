// The session's ready event: a signalled flag with a value. A signal given
// before the wait begins is kept for the next wait; every wait consumes it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace halvern {

class ResultEvent {
 public:
  ResultEvent() = default;
  ResultEvent(const ResultEvent&) = delete;
  ResultEvent& operator=(const ResultEvent&) = delete;

  // Waits up to `timeout` for a signal. True with the signalled value in
  // `value` when one came (also before the call); false, `value` untouched,
  // on time-out or once Cancel() was called. The signal is consumed. An
  // answer that has arrived (AnswerArrived) when the time is up is waited
  // for until it signals or is dropped: a source is ready only once the
  // table of its answer is applied, however long that takes.
  bool Wait(bool& value, std::chrono::milliseconds timeout);

  // Signals `value` and wakes the waiter (after releasing the lock); ends
  // an arrived answer.
  void Set(const bool& value);

  // An answer is being applied; its Set follows, or AnswerDropped when it
  // could not be applied.
  void AnswerArrived();
  void AnswerDropped();

  // Discards a signal that nobody waited for (a late answer of an earlier
  // attempt), so that the next wait sees only signals given after this.
  void Reset();

  // Ends the current wait and every later one at once (shutdown).
  void Cancel();

 private:
  std::mutex m_mutex;
  std::condition_variable m_condition;
  bool m_signaled = false;
  bool m_value = false;
  bool m_cancelled = false;
  bool m_answerArrived = false;
};

}  // namespace halvern

/*
 * Implements the ready event with one mutex and condition variable: Set, AnswerDropped and Cancel
 * change flags under the lock and then notify, and Wait checks those flags each time it wakes.
 */
#include "ResultEvent.h"

namespace halvern {

bool ResultEvent::Wait(bool& value, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_condition.wait_for(lock, timeout, [this] { return m_signaled || m_cancelled; });
  // This wait has no time limit: while an answer is marked arrived, the waiter stays past the
  // timeout until Set, AnswerDropped or Cancel ends it.
  m_condition.wait(lock, [this] { return m_signaled || m_cancelled || !m_answerArrived; });
  bool signaled = m_signaled && !m_cancelled;
  if (signaled) value = m_value;
  // Cleared even when Cancel makes the wait fail, so that signal is consumed too.
  m_signaled = false;
  return signaled;
}

void ResultEvent::Set(const bool& value) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signaled = true;
    m_value = value;
    m_answerArrived = false;
  }
  m_condition.notify_one();
}

void ResultEvent::AnswerArrived() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answerArrived = true;
}

void ResultEvent::AnswerDropped() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_answerArrived = false;
  }
  m_condition.notify_all();
}

void ResultEvent::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_signaled = false;
}

void ResultEvent::Cancel() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cancelled = true;
  }
  m_condition.notify_all();
}

}  // namespace halvern

/*
 * Rate-limits log lines: the first `burst` calls pass, then one per interval since the last passed
 * call. Refused calls are counted, and that count is handed to the next passed call. All counters
 * sit under one mutex.
 */
#include "wyncote/LogThrottle.h"

LogThrottle::LogThrottle(unsigned burst, std::chrono::milliseconds interval, Clock clock)
    : m_burst(burst), m_interval(interval), m_clock(std::move(clock)) {}

std::chrono::steady_clock::time_point LogThrottle::Now() const {
  return m_clock ? m_clock() : std::chrono::steady_clock::now();
}

bool LogThrottle::Admit(std::uint64_t& leftOut) {
  const auto now = Now();
  std::lock_guard<std::mutex> lock(m_mutex);
  leftOut = 0;
  // Once the burst is spent, m_written stays at m_burst, so only the interval check applies until
  // Reset.
  if (m_written < m_burst || now - m_lastWritten >= m_interval) {
    if (m_written < m_burst) ++m_written;
    leftOut = m_leftOut;
    m_leftOut = 0;
    m_lastWritten = now;
    return true;
  }
  ++m_leftOut;
  return false;
}

void LogThrottle::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_written = 0;
  m_leftOut = 0;
  m_lastWritten = {};
}

std::uint64_t LogThrottle::PendingLeftOut() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_leftOut;
}

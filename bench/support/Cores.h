// Pinning the threads of a quote benchmark to cores of their own.
#pragma once

#include <sched.h>

namespace bench {

// Where the threads of a quote benchmark run. The vCPUs of a shared machine
// differ in speed by a third and more, and the scheduler may put the sender
// and a receiving thread on one core in one run and not in the next; the
// figures then spread by half and a ratio of two of them says little. So
// the sending thread has core 0, the thread that reads the socket core 1
// and a delivery worker core 2, for the library and for the references
// alike. A thread takes the cores of the thread that starts it: an OnCore
// around the call that starts one places it. A negative core, or a machine
// of fewer than three cores, pins nothing.
constexpr int kSenderCore = 0;
constexpr int kReaderCore = 1;
constexpr int kWorkerCore = 2;

class OnCore {
 public:
  explicit OnCore(int core) {
    m_pinned = core >= 0 && sched_getaffinity(0, sizeof m_before, &m_before) == 0 &&
               CPU_COUNT(&m_before) >= 3 && CPU_ISSET(kSenderCore, &m_before) &&
               CPU_ISSET(kReaderCore, &m_before) && CPU_ISSET(kWorkerCore, &m_before);
    if (!m_pinned) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(core, &one);
    sched_setaffinity(0, sizeof one, &one);
  }
  ~OnCore() {
    if (m_pinned) sched_setaffinity(0, sizeof m_before, &m_before);
  }
  OnCore(const OnCore&) = delete;
  OnCore& operator=(const OnCore&) = delete;

 private:
  cpu_set_t m_before;
  bool m_pinned = false;
};

}  // namespace bench

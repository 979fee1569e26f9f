// The desktop quote program. It reads no command-line options of its own:
// the arguments only reach the Qt application object.
#include <malloc.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "StartUp.h"

namespace {

// Every quote is allocated on the quote API's delivery thread, copied on the
// quote thread and again into the queued calls that the GUI thread runs and
// frees. glibc keeps a heap per thread and hands freed pages back to the
// system only from the top of a heap, so under that traffic the resident size
// kept creeping (one to two megabytes in ten minutes at 5,000 quotes/s) while
// the live heap stayed level. Once a minute this thread hands every whole
// free page of every heap back. (One heap shared by all threads stops the
// creep as well, but its lock doubled the window's latency at 20,000
// quotes/s.)
class HeapTrimmer {
 public:
  static constexpr std::chrono::seconds kInterval{60};

  HeapTrimmer() : thread_([this] { Run(); }) {}
  ~HeapTrimmer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  HeapTrimmer(const HeapTrimmer&) = delete;
  HeapTrimmer& operator=(const HeapTrimmer&) = delete;

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) malloc_trim(0);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the members it uses exist
};

}  // namespace

int main(int argc, char** argv) {
  HeapTrimmer trimmer;
  return RunCorvina(argc, argv);
}

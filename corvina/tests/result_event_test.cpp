// The start-up steps' result slot: an outcome set before the wait is kept,
// a wait consumes it, and a wait without one ends after its time-out.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ResultEvent.h"
#include "testsupport/Wait.h"

namespace {

TEST(ResultEvent, OutcomeSetBeforeTheWaitIsKeptAndConsumed) {
  ResultEvent event;
  event.Set(false);
  event.Set(true);  // the latest outcome counts
  bool value = false;
  ASSERT_TRUE(event.Wait(value, 5000));
  EXPECT_TRUE(value);
  // The slot is armed again: nothing set, so this wait times out.
  value = false;
  EXPECT_FALSE(event.Wait(value, 10));
  EXPECT_FALSE(value);
}

TEST(ResultEvent, OutcomeSetDuringTheWaitWakesTheWaiter) {
  ResultEvent event;
  std::thread setter([&] {
    // Nothing marks that the wait has begun; a Set that came before it
    // would be the case above, which passes as well.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    event.Set(false);
  });
  bool value = true;
  EXPECT_TRUE(event.Wait(value, 5000));
  EXPECT_FALSE(value);
  setter.join();
}

TEST(ResultEvent, ArrivedAnswerIsWaitedForPastTheTimeOutUntilItEnds) {
  // The wait's own time is 0: only an arrived answer keeps it going, until
  // the answer is applied (its outcome counts) or dropped (no outcome).
  struct Case {
    const char* name;
    bool applied;
  };
  for (const Case& c : {Case{"applied", true}, Case{"dropped", false}}) {
    ResultEvent event;
    event.AnswerArrived();
    std::thread applier([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (c.applied) {
        event.Set(true);
      } else {
        event.AnswerDropped();
      }
    });
    bool value = false;
    EXPECT_EQ(event.Wait(value, 0, 600000), c.applied) << c.name;
    EXPECT_EQ(value, c.applied) << c.name;
    applier.join();
  }
}

TEST(ResultEvent, ArrivedAnswerThatIsNeverAppliedEndsTheWaitAtItsLimit) {
  ResultEvent event;
  event.AnswerArrived();
  bool value = false;
  // On a thread of its own: a wait that ignored its limit fails the test
  // instead of holding it; dropping the answer then lets it end.
  std::atomic<int> outcome{-1};
  std::thread waiter([&] { outcome = event.Wait(value, 0, 10) ? 1 : 0; });
  const bool ended = testsupport::WaitUntil([&] { return outcome != -1; });
  event.AnswerDropped();
  waiter.join();
  EXPECT_TRUE(ended) << "the wait for an arrived answer went on past its limit";
  EXPECT_EQ(outcome, 0);
  // Without a limit for the applying answer the wait ends at its own time.
  EXPECT_FALSE(event.Wait(value, 0));
}

}  // namespace

/*
 * Checks ResultEvent, a signal that carries one bool answer from a setter to a waiter. Wait
 * returns true only when an answer came and then writes it to the caller's value. On a time-out it
 * returns false and leaves the value alone. A Set given before the Wait is kept until one Wait
 * consumes it, and Reset throws it away. Cancel ends every wait for good, and AnswerArrived makes
 * Wait outlast its time-out until Set or AnswerDropped follows.
 */
#include "ResultEvent.h"

#include <gtest/gtest.h>

#include <future>

namespace halvern {
namespace {

using namespace std::chrono_literals;

TEST(ResultEventTest, KeepsASignalGivenBeforeTheWaitAndConsumesIt) {
  ResultEvent event;
  event.Set(true);
  bool value = false;
  EXPECT_TRUE(event.Wait(value, 10s));
  EXPECT_TRUE(value);
  value = true;
  // The first Wait consumed the signal, so nothing is left; the value is set to true beforehand to
  // show that the time-out does not write it.
  EXPECT_FALSE(event.Wait(value, 20ms));
  EXPECT_TRUE(value) << "a time-out leaves the caller's value alone";
}

TEST(ResultEventTest, TellsAFailedAnswerFromNoAnswer) {
  ResultEvent event;
  event.Set(false);
  bool value = true;
  // The return value says an answer came; the value written says it was a failure.
  EXPECT_TRUE(event.Wait(value, 10s));
  EXPECT_FALSE(value);
}

TEST(ResultEventTest, ResetDiscardsAStaleSignal) {
  ResultEvent event;
  event.Set(true);
  event.Reset();
  bool value = false;
  EXPECT_FALSE(event.Wait(value, 20ms));
}

TEST(ResultEventTest, WakesAWaiterAndCancelEndsEveryWait) {
  ResultEvent event;
  auto waiter = std::async(std::launch::async, [&] {
    bool value = false;
    return event.Wait(value, 10s) && value;
  });
  event.Set(true);
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(waiter.get());

  auto cancelled = std::async(std::launch::async, [&] {
    bool value = false;
    return event.Wait(value, 60s);
  });
  event.Cancel();
  ASSERT_EQ(cancelled.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(cancelled.get());
  // A Set after Cancel does not bring the event back.
  event.Set(true);
  bool value = false;
  EXPECT_FALSE(event.Wait(value, 10s)) << "a cancelled event never waits again";
}

TEST(ResultEventTest, AnAnswerThatArrivedInTimeIsWaitedForPastTheTimeOut) {
  for (bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "dropped" : "applied");
    ResultEvent event;
    // Marked before the wait begins, so the 20 ms time-out alone cannot end it.
    event.AnswerArrived();
    auto waiter = std::async(std::launch::async, [&] {
      bool value = false;
      return event.Wait(value, 20ms) && value;
    });
    // Negative check: many times the time-out, and the wait goes on.
    EXPECT_EQ(waiter.wait_for(300ms), std::future_status::timeout);
    if (dropped) {
      event.AnswerDropped();
    } else {
      event.Set(true);
    }
    ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready);
    // Applied: Wait returns true with value true. Dropped: Wait returns false, so the lambda gives
    // false.
    EXPECT_EQ(waiter.get(), !dropped);
  }
}

}  // namespace
}  // namespace halvern

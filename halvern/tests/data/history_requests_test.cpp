/*
 * Tests HistoryRequests and the helpers around it. Run sends a request through a caller-supplied
 * function under a fresh id, then looks for answers at a fixed interval, up to a set number of
 * looks. Answers come in through OnAnswer with that id, either inside the send function or from
 * another thread. Run returns true once bars are collected and false on time-out or after Cancel;
 * the tests check that no entry stays pending once it returns. The helpers build requests, convert
 * bars and copy them into caller buffers within their capacity.
 */
#include "data/HistoryRequests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "testsupport/Wait.h"

namespace halvern::data {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Bars one minute apart from firstTime, with prices and volume offset by position, so every field
// shows which bar it came from. Bars(3) ends at 1000 + 2 * 60 = 1120.
RspReqQryHistoryField Bars(int count, uint64_t firstTime = 1000) {
  RspReqQryHistoryField answer;
  for (int i = 0; i < count; ++i) {
    auto* bar = answer.add_lines();
    bar->set_time_flag(firstTime + static_cast<uint64_t>(i) * 60);
    bar->set_close(10 + i);
    bar->set_open(11 + i);
    bar->set_low(9 + i);
    bar->set_high(12 + i);
    bar->set_volume(100 + i);
  }
  return answer;
}

// One bar filled with 0x5A bytes, so any write to the output shows; the tests expect it untouched
// after a failed Run.
std::vector<tagKlineData> Sentinel() {
  tagKlineData bar;
  std::memset(&bar, 0x5A, sizeof(bar));
  return {bar};
}

TEST(HistoryRequestsTest, BarRecordFieldByField) {
  const auto answer = Bars(1, 1700000000);
  const tagKlineData bar = KlineFromField(answer.lines(0));
  // The bar is expected as 48 bytes: the 64-bit time, then close, open, low, high and volume as
  // doubles, in that order.
  unsigned char expected[48];
  const uint64_t time = 1700000000;
  const double values[5] = {10, 11, 9, 12, 100};
  std::memcpy(expected, &time, 8);
  std::memcpy(expected + 8, values, sizeof(values));
  EXPECT_EQ(std::memcmp(&bar, expected, sizeof(expected)), 0);
}

TEST(HistoryRequestsTest, AnswerArrivingDuringTheWaitIsReturnedAtTheNextLook) {
  // Looks for as long as a loaded machine may take to run the answering
  // thread: the answer is waited for, not raced against the wait. Looks only
  // ever come late, never early, so the answer can show no sooner than at
  // the first one.
  constexpr auto kLook = 200ms;
  // As many 200 ms looks as fit into testsupport::kWaitLimit, so the wait gives up only at the
  // shared test limit.
  HistoryRequests requests(kLook, static_cast<int>(testsupport::kWaitLimit / kLook));
  std::thread answerer;
  std::vector<tagKlineData> out = Sentinel();
  const auto start = Clock::now();
  const bool answered = requests.Run(
      HistoryRequestByCount("FO_CL_2105", 3, 1),
      [&](const ReqQryHistoryField& request, const std::string& id) {
        EXPECT_EQ(request.count(), 3u);
        EXPECT_GE(id.size(), 17u);
        // The id is captured by value: the callback's reference parameter is gone once the send
        // function returns.
        answerer = std::thread([&requests, id] { EXPECT_TRUE(requests.OnAnswer(id, Bars(3))); });
      },
      out);
  const auto waited = Clock::now() - start;
  // Joined before any ASSERT, so a failing assertion cannot leave a joinable thread to be
  // destroyed.
  answerer.join();
  ASSERT_TRUE(answered);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].time_flag, 1120u);
  EXPECT_GE(waited, kLook) << "the answer is picked up at a look, not when it arrives";
  EXPECT_EQ(requests.PendingCount(), 0u) << "the entry is removed when the caller returns";
}

TEST(HistoryRequestsTest, EmptyLateAndUnknownAnswers) {
  // Five looks of 2 ms each keep the time-outs in this test short.
  HistoryRequests requests(2ms, 5);

  // An answer without bars leaves the waiter waiting until its time-out.
  std::vector<tagKlineData> out = Sentinel();
  std::string firstId;
  EXPECT_FALSE(requests.Run(
      HistoryRequestByCount("FO_CL_2105", 3, 1),
      [&](const ReqQryHistoryField&, const std::string& id) {
        firstId = id;
        EXPECT_TRUE(requests.OnAnswer(id, Bars(0)));
      },
      out));
  EXPECT_EQ(std::memcmp(out.data(), Sentinel().data(), sizeof(tagKlineData)), 0);
  EXPECT_EQ(out.size(), 1u);

  // Bars that come after the waiter gave up are dropped, not kept.
  EXPECT_FALSE(requests.OnAnswer(firstId, Bars(4)));
  EXPECT_FALSE(requests.OnAnswer("never-issued", Bars(4)));
  EXPECT_EQ(requests.PendingCount(), 0u);

  // The next request has its own id and never sees those bars.
  std::string secondId;
  EXPECT_TRUE(requests.Run(
      HistoryRequestByCount("FO_CL_2105", 3, 1),
      [&](const ReqQryHistoryField&, const std::string& id) {
        secondId = id;
        // Bars for the old id arrive during the second wait and must stay out of its answer. Only
        // the two bars from 5000 come back, replacing the sentinel.
        requests.OnAnswer(firstId, Bars(4));
        requests.OnAnswer(id, Bars(2, 5000));
      },
      out));
  EXPECT_NE(firstId, secondId);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].time_flag, 5000u);
}

TEST(HistoryRequestsTest, SeveralAnswersUnderOneIdAccumulate) {
  HistoryRequests requests(5ms, 5);
  std::vector<tagKlineData> out;
  EXPECT_TRUE(requests.Run(
      HistoryRequestByRange("FO_CL_2105", 1, 2, 1),
      [&](const ReqQryHistoryField&, const std::string& id) {
        // Answers under one id are appended in arrival order, so 2 + 1 bars give three, the last
        // at 900.
        requests.OnAnswer(id, Bars(2, 100));
        requests.OnAnswer(id, Bars(1, 900));
      },
      out));
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2].time_flag, 900u);
}

TEST(HistoryRequestsTest, CancelEndsWaitsAtOnce) {
  // One look after an hour: only the cancellation can end the wait within
  // the bound below, however slow the machine.
  HistoryRequests requests(1h, 1);
  // Cancelled once the request has gone out and the call is on its way to
  // the wait.
  std::atomic<bool> requestOut{false};
  std::thread canceller([&] {
    testsupport::WaitUntil([&] { return requestOut.load(); });
    requests.Cancel();
  });
  std::vector<tagKlineData> out;
  const auto start = Clock::now();
  EXPECT_FALSE(requests.Run(
      HistoryRequestByCount("FO_CL_2105", 3, 1),
      [&requestOut](const ReqQryHistoryField&, const std::string&) { requestOut = true; }, out));
  canceller.join();
  EXPECT_LT(Clock::now() - start, testsupport::kWaitLimit);
  EXPECT_EQ(requests.PendingCount(), 0u);

  bool sent = false;
  // Cancel lasts for the object: a later Run fails without calling the send function.
  EXPECT_FALSE(requests.Run(
      HistoryRequestByCount("FO_CL_2105", 3, 1),
      [&](const ReqQryHistoryField&, const std::string&) { sent = true; }, out));
  EXPECT_FALSE(sent) << "after a cancellation nothing is sent any more";
}

TEST(HistoryRequestsTest, RequestFields) {
  // By range sets the begin and end times and leaves count at 0. By count sets count and leaves
  // begin time at 0.
  const auto byRange = HistoryRequestByRange("FO_CL_2105", 1600000000, 1700000000, 5);
  EXPECT_EQ(byRange.contract_code(), "FO_CL_2105");
  EXPECT_EQ(byRange.period(), 5);
  EXPECT_EQ(byRange.begin_time(), 1600000000u);
  EXPECT_EQ(byRange.end_time(), 1700000000u);
  EXPECT_EQ(byRange.count(), 0u);

  EXPECT_EQ(HistoryRequestByCount("FO_CL", -1, 1).count(), ~uint64_t{0}) << "widened with its sign";
  EXPECT_EQ(HistoryRequestByCount("FO_CL", 50, 9).count(), 50u);
  EXPECT_EQ(HistoryRequestByCount("FO_CL", 50, 9).begin_time(), 0u);
}

TEST(HistoryRequestsTest, CopiesClampToTheCallersBuffer) {
  std::vector<tagKlineData> bars(25);
  // Twenty-five bars with times 100 to 124, so each copied position can be told apart.
  for (std::size_t i = 0; i < bars.size(); ++i) bars[i] = KlineFromField(Bars(1, 100 + i).lines(0));
  struct CopyCase {
    int received;
    int capacity;
    bool nullBuffer;
    int expected;
  };
  // Copies the smaller of received and capacity: 25 into 10 gives 10, and into 50 gives 25. Zero,
  // negative capacity or a null buffer give 0, and every bar past the count must still equal the
  // sentinel.
  for (const CopyCase& c :
       {CopyCase{25, 10, false, 10}, CopyCase{25, 50, false, 25}, CopyCase{0, 5, false, 0},
        CopyCase{25, 0, false, 0}, CopyCase{25, -3, false, 0}, CopyCase{25, 5, true, 0}}) {
    std::vector<tagKlineData> received(bars.begin(), bars.begin() + c.received);
    const tagKlineData untouched = Sentinel()[0];
    std::vector<tagKlineData> out(60, untouched);
    EXPECT_EQ(CopyKlines(received, c.nullBuffer ? nullptr : out.data(), c.capacity), c.expected);
    for (int i = 0; i < 60; ++i) {
      const tagKlineData& want = i < c.expected ? received[i] : untouched;
      EXPECT_EQ(std::memcmp(&out[i], &want, sizeof(tagKlineData)), 0) << "bar " << i;
    }
  }

  tagKlineData buffer[1];
  // A call can deliver only with a code, a buffer and a capacity of at least 1.
  EXPECT_TRUE(HistoryCallCanDeliver("FO_CL_2105", buffer, 1));
  EXPECT_FALSE(HistoryCallCanDeliver(nullptr, buffer, 1));
  EXPECT_FALSE(HistoryCallCanDeliver("FO_CL_2105", nullptr, 1));
  EXPECT_FALSE(HistoryCallCanDeliver("FO_CL_2105", buffer, 0));
  EXPECT_FALSE(HistoryCallCanDeliver("FO_CL_2105", buffer, -1));
}

}  // namespace
}  // namespace halvern::data

// A session with the documented waits against a server that falls silent:
// heartbeats from 10 s of silence, the connection given up at 30 s, and a
// reconnection once the server answers again.
#include <gtest/gtest.h>

#include "QuoteClient.h"
#include "quotesim/QuoteSimulator.h"
#include "support/HalvernTestSupport.h"
#include "yb.pb.zentrel2.pb.h"

namespace halvern {
namespace {

using namespace std::chrono_literals;

bool IsCode(const test::StatusReport& report, int code) { return report.code == code; }

TEST(SessionRealTimeSlowTest, SilentServerGetsHeartbeatsAfterTenSecondsAndIsDroppedAfterThirty) {
  quotesim::Options options;
  options.quote_rate = 0;
  quotesim::QuoteSimulator server(options);
  ASSERT_TRUE(server.Start());
  test::StatusRecorder recorder;
  QuoteClient client(test::MakeSource(1, "慢源", server.Port()), SessionTimings(), recorder.Sink());
  ASSERT_TRUE(client.Connect());
  // The first heartbeat run (2 s after login) subscribes; its answer is the
  // last activity before the silence.
  ASSERT_TRUE(recorder.WaitFor([](const test::StatusReport& report) {
    return report.text.find("]:订阅成功列表[") != std::string::npos;
  }));
  server.SetStalled(true);
  server.ClearReceived();

  EXPECT_FALSE(server.WaitForReceived(quotesim::method::kReqHeartbeat, 1, 8s)) << "no heartbeat below 10 s";
  ASSERT_TRUE(server.WaitForReceived(quotesim::method::kReqHeartbeat, 1, 8s));
  auto heartbeat = server.ReceivedWithMethod(quotesim::method::kReqHeartbeat)[0];
  yb::pb::zentrel2::HeartBeatField field;
  ASSERT_TRUE(field.ParseFromString(heartbeat.payload));
  EXPECT_EQ(field.ref(), "nonono");
  EXPECT_EQ(heartbeat.req_id, "heart");

  // Heartbeats every 2 s until the loss; the loss comes at 30 s of silence.
  EXPECT_FALSE(recorder.WaitFor(
      [](const test::StatusReport& report) { return IsCode(report, STATUS_DISCONNECTED); }, 12s));
  EXPECT_GE(server.ReceivedCount(quotesim::method::kReqHeartbeat), 5u);
  ASSERT_TRUE(recorder.WaitFor(
      [](const test::StatusReport& report) { return IsCode(report, STATUS_DISCONNECTED); }, 14s));
  server.SetStalled(false);
  ASSERT_TRUE(
      recorder.WaitFor([](const test::StatusReport& report) { return IsCode(report, STATUS_READY); }, 30s));
  EXPECT_EQ(recorder.Count(STATUS_DISCONNECTED), 1u);
  EXPECT_TRUE(client.IsReady());
  client.Shutdown();
}

}  // namespace
}  // namespace halvern

// The API object's I/O thread at its edges: the notice of a failed attempt
// runs on a thread of its own, and an exception that escapes the event loop
// drops the connection and tells the caller instead of leaving a connection
// that looks alive but is served by nobody.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <thread>

#include "RecordingSpi.h"
#include "support/RawWebSocketServer.h"
#include "zentrelapiimp.h"

using namespace std::chrono_literals;

namespace {

constexpr auto kWait = std::chrono::seconds(10);

// Runs on the I/O thread and returns its id.
std::thread::id IoThreadOf(zentrelapi::CZentrelApiImp& api) {
  std::promise<std::thread::id> id;
  std::future<std::thread::id> result = id.get_future();
  api.PostToIoThread([&id] { id.set_value(std::this_thread::get_id()); });
  return result.wait_for(kWait) == std::future_status::ready ? result.get() : std::thread::id();
}

// An attempt whose handshake the server has read and not answered yet.
struct PendingAttempt {
  RawWebSocketServer server{RawWebSocketServer::Handshake::kSilent};
  RecordingSpi spi;  // outlives the API object
  std::unique_ptr<zentrelapi::CZentrelApiImp> api = std::make_unique<zentrelapi::CZentrelApiImp>();

  bool Start() {
    api->RegisterSpi(&spi);
    return api->Connect("127.0.0.1", server.Port()) == 0 && server.WaitForHandshake(kWait);
  }
};

}  // namespace

TEST(IoThreadTest, FailureNoticeRunsOnAThreadOfItsOwn) {
  const struct {
    const char* what;
    bool rejectHandshake;  // else an exception escapes the event loop
  } cases[] = {{"rejected handshake", true}, {"exception before the opening", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PendingAttempt attempt;
    ASSERT_TRUE(attempt.Start());
    const std::thread::id ioThread = IoThreadOf(*attempt.api);
    ASSERT_NE(ioThread, std::thread::id());
    if (c.rejectHandshake) {
      ASSERT_TRUE(attempt.server.Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"));
    } else {
      attempt.api->PostToIoThread([] { throw std::runtime_error("library fault"); });
    }
    ASSERT_TRUE(attempt.spi.WaitFor("OnDisconnect", 1, kWait));
    const SpiCall notice = attempt.spi.Calls()[0];
    EXPECT_EQ(notice.slot, "OnDisconnect");
    EXPECT_EQ(notice.reason, -1);
    EXPECT_NE(notice.thread, ioThread);
    EXPECT_NE(notice.thread, std::this_thread::get_id());
    // The delete joins every thread of the object: a second notice would
    // have come by now.
    attempt.api.reset();
    EXPECT_EQ(attempt.spi.Calls().size(), 1u);
  }
}

TEST(IoThreadTest, ExceptionEscapingTheEventLoopDropsTheConnectionAndReportsIt) {
  RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
  RecordingSpi spi;
  auto api = std::make_unique<zentrelapi::CZentrelApiImp>();
  api->RegisterSpi(&spi);
  ASSERT_EQ(api->Connect("127.0.0.1", server.Port()), 0);
  ASSERT_TRUE(spi.WaitFor("OnConnect", 1, kWait));
  const std::thread::id ioThread = spi.CallsOf("OnConnect")[0].thread;

  api->PostToIoThread([] { throw std::runtime_error("library fault"); });
  ASSERT_TRUE(spi.WaitFor("OnDisconnect", 1, kWait));
  EXPECT_TRUE(server.WaitForPeerGone(kWait)) << "the connection must not be left open";
  const SpiCall disconnect = spi.CallsOf("OnDisconnect")[0];
  EXPECT_EQ(disconnect.reason, -2);
  EXPECT_EQ(disconnect.thread, ioThread);
  EXPECT_EQ(api->ReqLogout("after"), -2);
  // The delete joins every thread of the object: a second notice would have
  // come by now.
  api.reset();
  EXPECT_EQ(spi.CountOf("OnDisconnect"), 1u);
}

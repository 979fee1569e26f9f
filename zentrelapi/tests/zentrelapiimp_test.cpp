// The API object against a real WebSocket peer on loopback: what the server
// receives, which callback each answer and push reaches on which thread,
// the frames that are dropped, and the ends of a connection.
#include <dlfcn.h>
#include <iconv.h>

#include <atomic>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "ApiTestSupport.h"
#include "support/RawWebSocketServer.h"

namespace pb = yb::pb::zentrel2;
using namespace std::chrono_literals;

namespace {

const std::string kTypePrefix = "type.googleapis.com/yb.pb.zentrel2.";

// A port on which nothing listens: bound, then closed.
uint16_t UnusedPort() {
  RawWebSocketServer probe(RawWebSocketServer::Handshake::kSilent);
  return probe.Port();
}

// Text in the code page of the log files.
std::string Gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string in = utf8;
  std::string out(utf8.size() * 2 + 4, '\0');
  char* inPtr = in.data();
  char* outPtr = out.data();
  size_t inLeft = in.size();
  size_t outLeft = out.size();
  iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  out.resize(out.size() - outLeft);
  return out;
}

// Today's log file of the library: Logs/ZentrelApi_YYYYMMDD.log beside it.
std::string LibraryLogPath() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&CZentrelApi::CreateApi), &info);
  std::string folder = info.dli_fname;
  folder = folder.substr(0, folder.rfind('/') + 1) + "Logs/";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char name[64];
  std::snprintf(name, sizeof(name), "ZentrelApi_%04d%02d%02d.log", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return folder + name;
}

// What the library's log holds now; pass it to LibraryLogSince.
std::streamoff LibraryLogEnd() {
  std::ifstream in(LibraryLogPath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// The lines appended to the library's log since `start`: what this test's
// run wrote (and what other test processes wrote meanwhile), never the
// lines of earlier runs of the same day.
std::string LibraryLogSince(std::streamoff start) {
  std::ifstream in(LibraryLogPath(), std::ios::binary);
  in.seekg(start);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace

TEST_F(ConnectedApiTest, LogBesideTheLibraryNeverHoldsTheLogin) {
  // A connection of this test's own, so that its lines are among those
  // appended from here on.
  const std::streamoff logStart = LibraryLogEnd();
  api.reset(CZentrelApi::CreateApi());
  spi.Clear();
  api->RegisterSpi(&spi);
  ASSERT_EQ(api->Connect("127.0.0.1", sim->Port()), 0);
  ASSERT_TRUE(spi.WaitFor("OnConnect", 1));
  const std::string password = "pw-7Hq2xZ";
  sim->SetCredentials("log-user", password);
  pb::ReqLoginField login;
  login.set_user_name("log-user");
  login.set_password(password);
  login.set_protoc_version("2.2");
  ASSERT_EQ(api->ReqLogin(&login, "login"), 0);
  ASSERT_TRUE(spi.WaitFor("OnLoginRsp", 1));
  pb::RspLoginField answer;
  ASSERT_TRUE(answer.ParseFromString(spi.CallsOf("OnLoginRsp")[0].payload));
  EXPECT_EQ(spi.CallsOf("OnLoginRsp")[0].errorCode, 0);

  const std::string log = LibraryLogSince(logStart);
  EXPECT_NE(log.find(Gbk("ZentrelApi:WebSocket连接成功")), std::string::npos);
  EXPECT_EQ(log.find(password), std::string::npos);
}

TEST_F(ConnectedApiTest, EachRequestArrivesWithItsMethodIdTypeAndPayload) {
  pb::ReqLoginField login;
  login.set_user_name("demo");
  login.set_password("demo");
  login.set_protoc_version("2.2");
  pb::ReqQryCommodityField commodity;
  commodity.set_security_type(pb::FO);
  pb::ReqQryHistoryField history;
  history.set_contract_code("FO_CU_2503");
  history.set_period(pb::KLINE_15MIN);
  history.set_count(10);
  pb::ReqHisMoneyFlowField money;
  money.set_contract_code("FO_CU_2503");
  money.set_count(3);
  pb::ReqSubscribedField sub;
  sub.set_mode(pb::MODE_LEVEL1);
  sub.add_contract_list("FO_CU_2503");
  pb::ReqUnSubscribedField unsub;
  unsub.add_contract_list("FO_CU_2503");
  pb::HeartBeatField hb;
  hb.set_ref("ping");

  struct Case {
    int method;
    std::function<int(const char*)> send;
    const google::protobuf::Message* payload;
    std::function<int(const char*)> sendWithout;  // the same operation with a NULL message
  };
  CZentrelApi& a = *api;
  const std::vector<Case> cases = {
      {1, [&](const char* id) { return a.ReqLogin(&login, id); }, &login,
       [&](const char* id) { return a.ReqLogin(nullptr, id); }},
      {3, [&](const char* id) { return a.ReqLogout(id); }, nullptr, nullptr},
      {5, [&](const char* id) { return a.ReqQryCommodity(&commodity, id); }, &commodity,
       [&](const char* id) { return a.ReqQryCommodity(nullptr, id); }},
      {17, [&](const char* id) { return a.ReqQryCommodityDetail(&commodity, id); }, &commodity,
       [&](const char* id) { return a.ReqQryCommodityDetail(nullptr, id); }},
      {7, [&](const char* id) { return a.ReqQryHistory(&history, id); }, &history,
       [&](const char* id) { return a.ReqQryHistory(nullptr, id); }},
      {19, [&](const char* id) { return a.ReqQryMoneyFlow(&money, id); }, &money,
       [&](const char* id) { return a.ReqQryMoneyFlow(nullptr, id); }},
      {9, [&](const char* id) { return a.ReqSubscribe(&sub, id); }, &sub,
       [&](const char* id) { return a.ReqSubscribe(nullptr, id); }},
      {11, [&](const char* id) { return a.ReqUnSubscribe(&unsub, id); }, &unsub,
       [&](const char* id) { return a.ReqUnSubscribe(nullptr, id); }},
      {999, [&](const char* id) { return a.ReqHeartBeat(&hb, id); }, &hb,
       [&](const char* id) { return a.ReqHeartBeat(nullptr, id); }},
  };
  for (const Case& c : cases) {
    sim->ClearReceived();
    const std::string id = "req-" + std::to_string(c.method);
    ASSERT_EQ(c.send(id.c_str()), 0);
    ASSERT_EQ(c.send(nullptr), -3);
    if (c.sendWithout) {
      ASSERT_EQ(c.sendWithout(""), 0);
    }
    ASSERT_TRUE(sim->WaitForReceived(c.sendWithout ? 2 : 1, kWait)) << c.method;
    const auto received = sim->Received();
    ASSERT_EQ(received.size(), c.sendWithout ? 2u : 1u);
    EXPECT_TRUE(received[0].binary && received[0].parsed);
    EXPECT_EQ(received[0].method, c.method);
    EXPECT_EQ(received[0].req_id, id);
    if (c.payload != nullptr) {
      EXPECT_TRUE(received[0].has_data);
      EXPECT_EQ(received[0].type_url, kTypePrefix + c.payload->GetDescriptor()->name());
      EXPECT_EQ(received[0].payload, c.payload->SerializeAsString());
    } else {
      EXPECT_FALSE(received[0].has_data) << "logout carries no data";
    }
    if (c.sendWithout) {
      EXPECT_EQ(received[1].method, c.method);
      EXPECT_EQ(received[1].req_id, "");
      EXPECT_FALSE(received[1].has_data);
    }
  }
}

TEST_F(ConnectedApiTest, AnswersAndPushesReachTheirSlotsOnTheIoThread) {
  pb::RspLoginField login;
  login.set_user_name("demo");
  pb::RspQryCommodityField list;
  list.add_commodity_list()->set_commodity_no("CU");
  pb::RspReqQryHistoryField history;
  history.set_contract_code("FO_CU_2503");
  history.add_lines()->set_close(1.5);
  pb::RspSubscribedField sub;
  sub.add_succ_list("FO_CU_2503");
  pb::RspQryCommodityDetailField details;
  details.add_commodity_list()->set_dot_size(2);
  pb::RspHisMoneyFlowField money;
  money.add_data_list()->set_money_inflow(4);
  pb::DepthQuoteField depth;
  depth.set_level(3);
  pb::TickerField ticker;
  ticker.set_price(10);
  pb::CommodityField commodity;
  commodity.set_exchange_no("SHFE");
  pb::HeartBeatField hb;
  hb.set_ref("pong");

  struct Case {
    int method;
    const char* slot;
    const google::protobuf::Message* payload;
    bool passed;
  };
  const std::vector<Case> cases = {
      {2, "OnLoginRsp", &login, true},
      {4, "OnLogoutRsp", &hb, false},
      {6, "OnQryCommodityRsp", &list, true},
      {8, "OnQryHistoryRsp", &history, true},
      {10, "OnSubscribeRsp", &sub, true},
      {12, "OnUnSubscribeRsp", &hb, false},
      {18, "OnQryCommodityDetailRsp", &details, true},
      {20, "OnQryMoneyFlowRsp", &money, true},
      {100, "OnRtnDepthQuotation", &depth, true},
      {101, "OnRtnTickerQuotation", &ticker, true},
      {102, "OnRtnCommodity", &commodity, true},
      {1000, "OnRspHeartBeat", &hb, true},
  };
  spi.Clear();
  for (const Case& c : cases) {
    quotesim::Envelope envelope;
    envelope.method = c.method;
    envelope.req_id = std::string("id") + std::to_string(c.method);
    envelope.error_code = c.method;
    envelope.error_message = "错误";
    envelope.ts = 1700000000000 + c.method;
    envelope.type_name = c.payload->GetDescriptor()->full_name();
    envelope.payload = c.payload->SerializeAsString();
    ASSERT_EQ(sim->SendEnvelope(envelope), 1u);
  }
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));
  const auto calls = spi.Calls();
  ASSERT_EQ(calls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(calls[i].slot, c.slot);
    EXPECT_EQ(calls[i].thread, ioThread) << c.slot;
    EXPECT_EQ(calls[i].reqId, std::string("id") + std::to_string(c.method));
    EXPECT_EQ(calls[i].errorCode, c.method);
    EXPECT_EQ(calls[i].errorMessage, "错误");
    EXPECT_EQ(calls[i].ts, 1700000000000 + c.method);
    EXPECT_EQ(calls[i].payload, c.passed ? c.payload->SerializeAsString() : "") << c.slot;
  }
}

TEST_F(ConnectedApiTest, MalformedAndUnknownFramesAreSkippedAndTheConnectionKept) {
  const std::string notBinary = Gbk("ZentrelApi:收到一条非二进制数据");
  const std::string notParsed = Gbk("ZentrelApi:反序列化失败");
  const std::string unknown = Gbk("ZentrelApi:收到未知的数据类型");
  const std::streamoff logStart = LibraryLogEnd();
  spi.Clear();
  for (int method : {0, 1, 14, 16, 999, 555}) {
    ASSERT_EQ(sim->SendUnknownMethod(method), 1u);
  }
  ASSERT_EQ(sim->SendText("hello"), 1u);
  ASSERT_EQ(sim->SendGarbage(64), 1u);
  ASSERT_EQ(sim->SendTruncatedQuote(), 1u);
  // An answer without data arrives with an empty payload.
  quotesim::Envelope failed;
  failed.method = 2;
  failed.req_id = "login";
  failed.error_code = 1001;
  failed.error_message = "用户名或密码错误";
  failed.has_data = false;
  ASSERT_EQ(sim->SendEnvelope(failed), 1u);

  pb::HeartBeatField hb;
  hb.set_ref("after");
  ASSERT_EQ(api->ReqHeartBeat(&hb, "hb"), 0);
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));
  const auto calls = spi.Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].slot, "OnLoginRsp");
  EXPECT_EQ(calls[0].payload, "");
  EXPECT_EQ(calls[0].errorCode, 1001);
  EXPECT_EQ(calls[0].errorMessage, "用户名或密码错误");
  EXPECT_EQ(calls[1].reqId, "hb");
  EXPECT_EQ(sim->GetCounters().connections_open, 1u);

  // Each dropped frame left one error line (other tests may log meanwhile).
  const std::string log = LibraryLogSince(logStart);
  EXPECT_GE(Occurrences(log, notBinary), 1u);
  EXPECT_GE(Occurrences(log, notParsed), 2u);
  EXPECT_GE(Occurrences(log, unknown), 6u);
}

TEST_F(ConnectedApiTest, ThrowingCallbackDoesNotEndTheConnection) {
  std::atomic<int> heartbeats{0};
  spi.hook = [&](const std::string& slot) {
    if (slot == "OnRspHeartBeat" && heartbeats++ == 0) throw std::runtime_error("caller's fault");
  };
  pb::HeartBeatField hb;
  ASSERT_EQ(api->ReqHeartBeat(&hb, "first"), 0);
  ASSERT_TRUE(WaitUntil([&] { return heartbeats.load() == 1; }));
  ASSERT_EQ(api->ReqHeartBeat(&hb, "second"), 0);
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));
  EXPECT_EQ(spi.CallsOf("OnRspHeartBeat")[0].reqId, "second");
  EXPECT_EQ(sim->ReceivedCount(pb::REQ_HEARTBEAT), 2u);
}

// A quote callback that throws for every quote: its lines are bounded as the
// frames' are, and every quote still reaches it.
TEST_F(ConnectedApiTest, AQuoteCallbackThatAlwaysThrowsWritesABoundedLog) {
  const std::string thrown = Gbk("ZentrelApi:OnRtnQuotation异常：");
  std::atomic<int> calls{0};
  spi.hook = [&](const std::string& slot) {
    if (slot != "OnRtnQuotation") return;
    ++calls;
    throw std::runtime_error("every quote");
  };
  const std::streamoff logStart = LibraryLogEnd();
  constexpr int kQuotes = 300;
  for (int i = 1; i <= kQuotes; ++i) {
    quotesim::QuoteFields quote;
    quote.contract_code = "FO_CU_2503";
    quote.time_flag = static_cast<uint64_t>(i);
    ASSERT_EQ(sim->PushQuote(quote), 1u);
  }
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == kQuotes; }));
  const std::string log = LibraryLogSince(logStart);
  EXPECT_GE(Occurrences(log, thrown), 1u);
  EXPECT_LE(Occurrences(log, thrown), 100u) << "one line per quote";
}

TEST_F(ConnectedApiTest, OpeningHandshakeAsTheServerSawIt) {
  const auto connections = sim->Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].user_agent, "WebSocket++/0.7.0");
  EXPECT_EQ(connections[0].resource, "/");
}

TEST_F(ConnectedApiTest, SecondConnectIsRefusedAndTheConnectionCarriesOn) {
  const int second = api->Connect("127.0.0.1", sim->Port());
  EXPECT_LT(second, 0);
  EXPECT_NE(second, -3);
  pb::HeartBeatField hb;
  ASSERT_EQ(api->ReqHeartBeat(&hb, "still"), 0);
  EXPECT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));
  EXPECT_EQ(sim->GetCounters().connections_accepted, 1u);
}

TEST_F(ConnectedApiTest, ServerCloseOrDropGivesOneDisconnectAndRequestsFail) {
  for (bool withCloseFrame : {true, false}) {
    SCOPED_TRACE(withCloseFrame ? "close frame" : "TCP dropped");
    if (!withCloseFrame) {
      SetUp();  // a fresh connection for the second round
    }
    if (withCloseFrame)
      sim->CloseAll();
    else
      sim->DropAll();
    ASSERT_TRUE(spi.WaitFor("OnDisconnect", 1));
    const SpiCall disconnect = spi.CallsOf("OnDisconnect")[0];
    EXPECT_EQ(disconnect.reason, -2);
    EXPECT_EQ(disconnect.thread, ioThread);
    pb::HeartBeatField hb;
    EXPECT_EQ(api->ReqHeartBeat(&hb, "late"), -2);
    EXPECT_EQ(api->ReqLogout(nullptr), -3);
    // The delete joins every thread of the object: a second notice would
    // have come by now.
    api.reset();
    EXPECT_EQ(spi.CountOf("OnDisconnect"), 1u);
    sim->Stop();
    spi.Clear();
  }
}

// Senders on threads of their own keep sending while the server ends the
// connection: their frames reach the server, every request is handed on (0)
// or refused (not connected, or by the connection), and the connection ends
// with one disconnect. The ThreadSanitizer build checks that no sender
// touches the connection's state while the I/O thread ends it.
TEST_F(ConnectedApiTest, RequestsFromOtherThreadsWhileTheServerEndsTheConnection) {
  constexpr int kRounds = 4;
  constexpr int kSenders = 2;
  constexpr int kMaxRequestsPerSender = 3000;
  constexpr int kRefusedByTheConnection = -5;
  for (int round = 0; round < kRounds; ++round) {
    const bool withCloseFrame = round % 2 == 0;
    SCOPED_TRACE(std::string(withCloseFrame ? "close frame" : "TCP dropped") + ", round " +
                 std::to_string(round));
    if (round > 0) {
      api.reset();
      sim->Stop();
      spi.Clear();
      SetUp();
    }
    std::atomic<int> handedOn{0};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&] {
        pb::HeartBeatField hb;
        hb.set_ref("busy");
        for (int i = 0; i < kMaxRequestsPerSender; ++i) {
          const int result = api->ReqHeartBeat(&hb, "busy");
          if (result == 0) {
            ++handedOn;
            continue;
          }
          if (result != -2 && result != kRefusedByTheConnection) ++unexpected;
          return;
        }
      });
    }
    const bool sending = sim->WaitForReceived(quotesim::method::kReqHeartbeat, kSenders, kWait);
    if (withCloseFrame)
      sim->CloseAll();
    else
      sim->DropAll();
    const bool disconnected = spi.WaitFor("OnDisconnect", 1);
    for (std::thread& sender : senders) sender.join();
    ASSERT_TRUE(sending);
    ASSERT_TRUE(disconnected);
    EXPECT_EQ(unexpected.load(), 0);
    EXPECT_GT(handedOn.load(), 0);
    EXPECT_EQ(spi.CountOf("OnDisconnect"), 1u);
  }
}

TEST_F(ConnectedApiTest, DeleteWhileOpenDropsTheConnectionSilently) {
  spi.Clear();
  api.reset();
  EXPECT_TRUE(sim->WaitForNoConnections(kWait));
  const auto connections = sim->Connections();
  ASSERT_EQ(connections.size(), 1u);
  EXPECT_EQ(connections[0].client_close_code, 1006) << "the TCP connection ends without a close frame";
  // Negative check: a notice from a thread the delete failed to join would
  // come late, and nothing marks that it will not come.
  std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(spi.Calls().empty());
}

TEST(ZentrelApiConnection, HandshakeRequestOfTheClient) {
  // An attempt made first, on a silent server of its own, marks when the
  // handshake's time-out passes: its failure notice comes then.
  RawWebSocketServer earlierServer(RawWebSocketServer::Handshake::kSilent);
  RecordingSpi earlierSpi;  // outlives the API object
  ApiPtr earlier(CZentrelApi::CreateApi());
  earlier->RegisterSpi(&earlierSpi);
  ASSERT_EQ(earlier->Connect("127.0.0.1", earlierServer.Port()), 0);
  ASSERT_TRUE(earlierServer.WaitForHandshake(kWait));

  RawWebSocketServer server(RawWebSocketServer::Handshake::kSilent);
  ApiPtr api(CZentrelApi::CreateApi());
  ASSERT_EQ(api->Connect("127.0.0.1", server.Port()), 0);
  ASSERT_TRUE(server.WaitForHandshake(kWait));
  const std::string request = server.Request();
  EXPECT_EQ(request.find("Sec-WebSocket-Extensions"), std::string::npos) << request;
  EXPECT_EQ(request.find("Sec-WebSocket-Protocol"), std::string::npos) << request;
  // Deleting while the handshake is pending returns at once, silently. The
  // server never answers, so a delete that waited for the attempt to end
  // would return only at its time-out, after the earlier attempt's: its
  // notice would be there by then, however fast or slow the machine.
  api.reset();
  EXPECT_EQ(earlierSpi.CountOf("OnDisconnect"), 0u) << "the delete waited for the handshake's time-out";
  // The mark does come, so the check above compared with something.
  ASSERT_TRUE(earlierSpi.WaitFor("OnDisconnect", 1, 3 * kWait));
  EXPECT_EQ(earlierSpi.CallsOf("OnDisconnect")[0].reason, -1);
}

TEST(ZentrelApiConnection, FailedAttemptGivesOneDisconnectOnAThreadOfItsOwn) {
  RawWebSocketServer rejecting(RawWebSocketServer::Handshake::kReject403);
  const std::vector<std::pair<const char*, uint16_t>> targets = {{"refused port", UnusedPort()},
                                                                 {"rejected handshake", rejecting.Port()}};
  for (const auto& [what, port] : targets) {
    SCOPED_TRACE(what);
    RecordingSpi spi;
    {
      ApiPtr api(CZentrelApi::CreateApi());
      api->RegisterSpi(&spi);
      ASSERT_EQ(api->Connect("127.0.0.1", port), 0);
      ASSERT_TRUE(spi.WaitFor("OnDisconnect", 1));
      const SpiCall notice = spi.Calls()[0];
      EXPECT_EQ(notice.slot, "OnDisconnect");
      EXPECT_EQ(notice.reason, -1);
      EXPECT_NE(notice.thread, std::this_thread::get_id());
      pb::HeartBeatField hb;
      EXPECT_EQ(api->ReqHeartBeat(&hb, "x"), -2);
      EXPECT_LT(api->Connect("127.0.0.1", port), 0);
    }
    // The delete has joined every thread of the object: nothing more comes.
    EXPECT_EQ(spi.Calls().size(), 1u);
  }
}

TEST(ZentrelApiConnection, DeleteWaitsForARunningFailureNotification) {
  RecordingSpi spi;
  std::atomic<bool> entered{false};
  std::atomic<bool> finished{false};
  spi.hook = [&](const std::string& slot) {
    if (slot != "OnDisconnect") return;
    entered = true;
    // A slow callback: a delete that did not wait for it returns within
    // this stall. Nothing else can stand in: the test thread is in the delete.
    std::this_thread::sleep_for(300ms);
    finished = true;
  };
  ApiPtr api(CZentrelApi::CreateApi());
  api->RegisterSpi(&spi);
  ASSERT_EQ(api->Connect("127.0.0.1", UnusedPort()), 0);
  ASSERT_TRUE(WaitUntil([&] { return entered.load(); }));
  api.reset();
  EXPECT_TRUE(finished);
}

TEST(ZentrelApiConnection, DeleteFromInsideTheFailureNotification) {
  RecordingSpi spi;
  CZentrelApi* api = CZentrelApi::CreateApi();
  std::atomic<bool> deleted{false};
  spi.hook = [&](const std::string& slot) {
    if (slot != "OnDisconnect") return;
    CZentrelApi::DeleteApi(api);
    deleted = true;
  };
  api->RegisterSpi(&spi);
  ASSERT_EQ(api->Connect("127.0.0.1", UnusedPort()), 0);
  ASSERT_TRUE(spi.WaitFor("OnDisconnect", 1));
  EXPECT_TRUE(deleted);
}

// A server that answers the handshake and then floods the connection with
// binary frames that are not envelopes: the connection writes the first lines
// of that kind and then one per interval, not one per frame. Another kind of
// dropped frame still gets its own first line, and so does another
// connection's first frame of the flooded kind.
TEST(ZentrelApiConnection, AFloodOfFramesThatAreNotEnvelopesWritesABoundedLog) {
  const std::string notParsed = Gbk("ZentrelApi:反序列化失败");
  const std::string notBinary = Gbk("ZentrelApi:收到一条非二进制数据");
  RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
  RecordingSpi spi;
  ApiPtr api(CZentrelApi::CreateApi());
  api->RegisterSpi(&spi);
  const std::streamoff logStart = LibraryLogEnd();
  ASSERT_EQ(api->Connect("127.0.0.1", server.Port()), 0);
  ASSERT_TRUE(spi.WaitFor("OnConnect", 1));

  constexpr size_t kFrames = 100000;
  const std::string garbage = RawWebSocketServer::Frame("hello");
  std::string flood;
  flood.reserve(garbage.size() * kFrames + 64);
  for (size_t i = 0; i < kFrames; ++i) flood += garbage;
  flood += RawWebSocketServer::Frame("text", 0x1);
  // An answer last: its callback marks that every frame before it was read.
  pb::YbBaseMessage_Rsp answer;
  answer.set_method(pb::ON_RSP_HEARTBEAT);
  answer.set_req_id("after the flood");
  answer.mutable_data()->PackFrom(pb::HeartBeatField());
  flood += RawWebSocketServer::Frame(answer.SerializeAsString());
  ASSERT_TRUE(server.Send(flood));
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1, 6 * kWait));
  EXPECT_EQ(spi.CountOf("OnDisconnect"), 0u);

  // Other test processes may write such lines meanwhile, but never thousands.
  const std::string log = LibraryLogSince(logStart);
  EXPECT_GE(Occurrences(log, notParsed), 1u);
  EXPECT_LE(Occurrences(log, notParsed), 100u) << "one line per frame";
  EXPECT_GE(Occurrences(log, notBinary), 1u);

  // A connection of another object, right after the flood: its throttles
  // are its own, so its first frame of the kind is written.
  RawWebSocketServer secondServer(RawWebSocketServer::Handshake::kAccept);
  RecordingSpi secondSpi;
  ApiPtr second(CZentrelApi::CreateApi());
  second->RegisterSpi(&secondSpi);
  ASSERT_EQ(second->Connect("127.0.0.1", secondServer.Port()), 0);
  ASSERT_TRUE(secondSpi.WaitFor("OnConnect", 1));
  const std::streamoff secondStart = LibraryLogEnd();
  ASSERT_TRUE(secondServer.Send(RawWebSocketServer::Frame("hello")));
  EXPECT_TRUE(WaitUntil([&] { return Occurrences(LibraryLogSince(secondStart), notParsed) >= 1; }))
      << "the second connection's first frame that is not an envelope was not logged";
}

// An IPv6 address, as a configuration file gives it, with or without the
// brackets of a URI: the connection opens and carries requests.
TEST(ZentrelApiConnection, IPv6LoopbackAddress) {
  quotesim::Options options;
  options.host = "::1";
  options.quote_rate = 0;
  options.require_login = false;
  quotesim::QuoteSimulator sim(options);
  if (!sim.Start()) GTEST_SKIP() << "no IPv6 loopback here: " << sim.LastError();
  for (const char* host : {"::1", "[::1]"}) {
    SCOPED_TRACE(host);
    RecordingSpi spi;
    {
      ApiPtr api(CZentrelApi::CreateApi());
      api->RegisterSpi(&spi);
      ASSERT_EQ(api->Connect(host, sim.Port()), 0);
      ASSERT_TRUE(spi.WaitFor("OnConnect", 1));
      pb::HeartBeatField hb;
      ASSERT_EQ(api->ReqHeartBeat(&hb, "v6"), 0);
      ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));
    }
    EXPECT_EQ(spi.CountOf("OnDisconnect"), 0u);
  }
}

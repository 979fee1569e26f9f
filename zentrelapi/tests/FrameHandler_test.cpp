// Dispatch of incoming frames to their callbacks, without a network: every
// answer and push method, the frames that are dropped, and payloads that do
// not unpack.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "FrameHandler.h"
#include "RecordingSpi.h"

namespace pb = yb::pb::zentrel2;
using zentrelapi::FrameHandler;
using zentrelapi::FrameResult;

namespace {

// Stands in for quote delivery and records what the handler hands over, so tests can check that
// quotes bypass the callback object and come here instead.
class CapturingSink : public zentrelapi::QuoteSink {
 public:
  // Unpacks with the library's own UnpackPayload and stores the quote serialized, so a payload
  // that does not unpack shows as an empty string, not a missing entry; the envelope's req_id is
  // kept beside it to show the texts travel with the quote.
  void HandOver(const pb::YbBaseMessage_Rsp& envelope) override {
    pb::QuoteDetailField quote;
    zentrelapi::UnpackPayload(envelope, quote);
    quotes.push_back(quote.SerializeAsString());
    reqIds.push_back(envelope.req_id());
  }
  std::vector<std::string> quotes;
  std::vector<std::string> reqIds;
};

// Builds a serialized response envelope as a server would send it. The defaults (error code 7,
// text "msg", ts 123) are nonzero and nonempty, so a test can see each field reach the callback; a
// null payload leaves data unset.
std::string Answer(int method, const google::protobuf::Message* payload, const std::string& reqId = "rid",
                   int errorCode = 7, const std::string& errorMessage = "msg", int64_t ts = 123) {
  pb::YbBaseMessage_Rsp rsp;
  // The cast lets tests send method numbers that are not named enum values, such as 555 or -1.
  rsp.set_method(static_cast<pb::EnumMethods>(method));
  rsp.set_req_id(reqId);
  rsp.set_error_code(errorCode);
  rsp.set_error_message(errorMessage);
  rsp.set_ts(ts);
  if (payload != nullptr) rsp.mutable_data()->PackFrom(*payload);
  return rsp.SerializeAsString();
}

// Each test gets a fresh recorder, sink and handler. The handler is given the atomic pointer
// itself, so a test can swap or clear the callback object by assigning `registered`.
class FrameHandlerTest : public ::testing::Test {
 protected:
  RecordingSpi spi;
  std::atomic<CZentrelSpi*> registered{&spi};
  CapturingSink sink;
  // Declared after registered and sink: members are initialized in declaration order and the
  // handler is built from both.
  FrameHandler handler{registered, sink};
};

// One row of the dispatch table: the method sent, the callback slot expected, the payload packed,
// and whether that slot receives it.
struct DispatchCase {
  int method;
  const char* slot;
  std::shared_ptr<google::protobuf::Message> payload;  // what the server packs
  // False where the slot takes no payload: OnLogoutRsp is sent a heartbeat payload here yet
  // records an empty one.
  bool payloadPassed;                                  // the slot receives a payload
};

// Returns a shared message of type T filled by the lambda, so rows with different payload types
// fit in one vector.
template <typename T>
std::shared_ptr<google::protobuf::Message> Sample(std::function<void(T&)> fill) {
  auto message = std::make_shared<T>();
  fill(*message);
  return message;
}

}  // namespace

TEST_F(FrameHandlerTest, EveryAnswerAndPushReachesItsSlotWithPayloadAndEnvelope) {
  const std::vector<DispatchCase> cases = {
      {pb::ON_RSP_LOGIN, "OnLoginRsp", Sample<pb::RspLoginField>([](auto& m) {
         m.set_user_name("u");
         m.add_can_sub_modes(pb::MODE_LEVEL1);
       }),
       true},
      {pb::ON_RSP_LOGOUT, "OnLogoutRsp", Sample<pb::HeartBeatField>([](auto& m) { m.set_ref("x"); }), false},
      {pb::ON_RSP_COMMODITY_LIST, "OnQryCommodityRsp",
       Sample<pb::RspQryCommodityField>([](auto& m) { m.add_commodity_list()->set_commodity_no("CU"); }),
       true},
      {pb::ON_RSP_HISTORY_DATA, "OnQryHistoryRsp", Sample<pb::RspReqQryHistoryField>([](auto& m) {
         m.set_period(pb::KLINE_5MIN);
         m.add_lines()->set_close(2);
       }),
       true},
      {pb::ON_RSP_SUBSCRIBE, "OnSubscribeRsp",
       Sample<pb::RspSubscribedField>([](auto& m) { m.add_succ_list("FO_CU_2503"); }), true},
      {pb::ON_RSP_UNSUBSCRIBE, "OnUnSubscribeRsp", nullptr, false},
      {pb::ON_RSP_COMMODITY_DETAIL, "OnQryCommodityDetailRsp",
       Sample<pb::RspQryCommodityDetailField>([](auto& m) { m.add_commodity_list()->set_index(4); }), true},
      {pb::ON_RSP_HSIMONEY_INFLOW, "OnQryMoneyFlowRsp",
       Sample<pb::RspHisMoneyFlowField>([](auto& m) { m.add_data_list()->set_money_inflow(-3); }), true},
      {pb::ON_RTN_DEPTH, "OnRtnDepthQuotation", Sample<pb::DepthQuoteField>([](auto& m) { m.set_level(2); }),
       true},
      {pb::ON_RTN_TICKER, "OnRtnTickerQuotation", Sample<pb::TickerField>([](auto& m) { m.set_price(9); }),
       true},
      {pb::ON_RTN_COMM, "OnRtnCommodity", Sample<pb::CommodityField>([](auto& m) { m.set_exchange_no("X"); }),
       true},
      {pb::ON_RSP_HEARTBEAT, "OnRspHeartBeat", Sample<pb::HeartBeatField>([](auto& m) { m.set_ref("hb"); }),
       true},
  };
  // Clearing the recorder per row makes calls[0] this row's call; the req id is built from the
  // method number, so a call cannot pass for another row's.
  for (const DispatchCase& c : cases) {
    spi.Clear();
    const auto outcome =
        handler.HandleFrame(true, Answer(c.method, c.payload.get(), "r" + std::to_string(c.method)));
    EXPECT_EQ(outcome.result, FrameResult::kDelivered) << c.slot;
    const auto calls = spi.Calls();
    ASSERT_EQ(calls.size(), 1u) << c.slot;
    EXPECT_EQ(calls[0].slot, c.slot);
    EXPECT_EQ(calls[0].reqId, "r" + std::to_string(c.method));
    EXPECT_EQ(calls[0].errorCode, 7);
    EXPECT_EQ(calls[0].errorMessage, "msg");
    EXPECT_EQ(calls[0].ts, 123);
    EXPECT_EQ(calls[0].payload, c.payloadPassed ? c.payload->SerializeAsString() : "") << c.slot;
  }
  // No answer or push in the table goes to the sink.
  EXPECT_TRUE(sink.quotes.empty());
}

TEST_F(FrameHandlerTest, QuotesAreHandedOverNotCalled) {
  pb::QuoteDetailField quote;
  quote.set_contract_code("FO_CU_2503");
  quote.set_last(71234.5);
  // kDelivered although no callback ran: handing the quote to the sink is what delivery means for
  // this method.
  EXPECT_EQ(handler.HandleFrame(true, Answer(pb::ON_RTN_QUOTE, &quote, "q")).result, FrameResult::kDelivered);
  ASSERT_EQ(sink.quotes.size(), 1u);
  EXPECT_EQ(sink.quotes[0], quote.SerializeAsString());
  EXPECT_EQ(sink.reqIds[0], "q");
  EXPECT_TRUE(spi.Calls().empty());
}

TEST_F(FrameHandlerTest, MethodsWithoutCallbackAreReportedAndDropped) {
  pb::HeartBeatField payload;
  // Method numbers without a callback, from negatives to large values; each is rejected with
  // kUnknownMethod and no callback runs.
  for (int method : {0, 1, 3, 5, 7, 9, 11, 13, 14, 15, 16, 17, 19, 21, 98, 103, 555, 999, 1001, -1}) {
    EXPECT_EQ(handler.HandleFrame(true, Answer(method, &payload)).result, FrameResult::kUnknownMethod)
        << method;
  }
  EXPECT_TRUE(spi.Calls().empty());
}

TEST_F(FrameHandlerTest, TextGarbageAndInvalidUtf8AreReportedAndDropped) {
  const std::string login = Answer(pb::ON_RSP_LOGIN, nullptr);
  // The first argument says whether the WebSocket frame was binary; a text frame is dropped even
  // when its bytes are a valid envelope.
  EXPECT_EQ(handler.HandleFrame(false, login).result, FrameResult::kNotBinary);
  EXPECT_EQ(handler.HandleFrame(true, "\xff\xff\xff\xff").result, FrameResult::kParseFailed);
  // Cutting the last three bytes leaves an envelope that no longer parses.
  EXPECT_EQ(handler.HandleFrame(true, login.substr(0, login.size() - 3)).result, FrameResult::kParseFailed);
  // An error text that is not valid UTF-8 makes the whole envelope count as a parse failure.
  EXPECT_EQ(handler.HandleFrame(true, Answer(pb::ON_RSP_LOGIN, nullptr, "r", 1, "\xc3")).result,
            FrameResult::kParseFailed);
  EXPECT_TRUE(spi.Calls().empty());
  // The handler carries on with the next good frame.
  EXPECT_EQ(handler.HandleFrame(true, login).result, FrameResult::kDelivered);
}

TEST_F(FrameHandlerTest, PayloadThatDoesNotUnpackArrivesEmpty) {
  pb::HeartBeatField otherType;
  otherType.set_ref("not a login");
  pb::RspLoginField login;
  login.set_user_name("someone");
  login.set_limit_sub_num(5);
  // The right type URL, but the value breaks off after the first fields.
  pb::YbBaseMessage_Rsp truncated;
  truncated.set_method(pb::ON_RSP_LOGIN);
  truncated.mutable_data()->PackFrom(login);
  truncated.mutable_data()->mutable_value()->append("\x3a\x10", 2);  // a list entry longer than the rest

  // Three login answers with no usable payload: none packed (with an error code and text, as for a
  // refused login), a payload of another type, and a login payload cut short. Each still reaches
  // OnLoginRsp, with an empty payload.
  for (const std::string& frame : {Answer(pb::ON_RSP_LOGIN, nullptr, "", 1001, "bad password"),
                                   Answer(pb::ON_RSP_LOGIN, &otherType), truncated.SerializeAsString()}) {
    spi.Clear();
    EXPECT_EQ(handler.HandleFrame(true, frame).result, FrameResult::kDelivered);
    ASSERT_EQ(spi.CountOf("OnLoginRsp"), 1u);
    EXPECT_EQ(spi.Calls()[0].payload, "");
  }
  // Sending the cut-short frame again shows nothing left over from the failed unpack stops the
  // next delivery.
  EXPECT_EQ(handler.HandleFrame(true, truncated.SerializeAsString()).result, FrameResult::kDelivered);

  // The same for a quote: the sink gets an empty quote.
  pb::YbBaseMessage_Rsp quote;
  quote.set_method(pb::ON_RTN_QUOTE);
  // The type URL names a quote, so only the value decides; the sink gets an empty quote, not a
  // partly filled one.
  quote.mutable_data()->set_type_url("type.googleapis.com/yb.pb.zentrel2.QuoteDetailField");
  quote.mutable_data()->set_value(std::string("\x29\x00\x00\x00\x00\x00\x00\xf0\x3f\x0a\x05", 11));
  // The result is not checked here; what counts is what the sink received.
  handler.HandleFrame(true, quote.SerializeAsString());
  ASSERT_EQ(sink.quotes.size(), 1u);
  EXPECT_EQ(sink.quotes[0], "");
}

TEST_F(FrameHandlerTest, NothingHappensWithoutCallbackObject) {
  // With no callback object, each frame below (a quote, a text frame, garbage) reports
  // kNoCallback, and nothing reaches the sink either.
  registered = nullptr;
  pb::QuoteDetailField quote;
  EXPECT_EQ(handler.HandleFrame(true, Answer(pb::ON_RTN_QUOTE, &quote)).result, FrameResult::kNoCallback);
  EXPECT_EQ(handler.HandleFrame(false, "text").result, FrameResult::kNoCallback);
  EXPECT_EQ(handler.HandleFrame(true, "\xff").result, FrameResult::kNoCallback);
  EXPECT_TRUE(sink.quotes.empty());
  EXPECT_TRUE(spi.Calls().empty());
}

TEST_F(FrameHandlerTest, CallbackExceptionIsReportedAndServingContinues) {
  // The recorder runs the hook as each callback is called, so a throw from it looks to the handler
  // like a throwing user callback.
  spi.hook = [](const std::string& slot) {
    if (slot == "OnRspHeartBeat") throw std::runtime_error("callback failed");
  };
  pb::HeartBeatField hb;
  const auto outcome = handler.HandleFrame(true, Answer(pb::ON_RSP_HEARTBEAT, &hb));
  EXPECT_EQ(outcome.result, FrameResult::kCallbackFailed);
  // The exception's text is carried back in the outcome.
  EXPECT_EQ(outcome.error, "callback failed");
  // A thrown value that is not a std::exception is caught as well.
  spi.hook = [](const std::string&) { throw 42; };
  EXPECT_EQ(handler.HandleFrame(true, Answer(pb::ON_RSP_LOGOUT, nullptr)).result,
            FrameResult::kCallbackFailed);
  spi.hook = nullptr;
  // With the hook cleared, the same frame is delivered again: one failed callback does not stop
  // the handler.
  EXPECT_EQ(handler.HandleFrame(true, Answer(pb::ON_RSP_HEARTBEAT, &hb)).result, FrameResult::kDelivered);
}

// 60000 bars push the serialized answer past kLargeFrameBytes, which the assertion below checks.
TEST_F(FrameHandlerTest, LargeFrameLeavesNoBufferOfItsSizeBehind) {
  pb::RspReqQryHistoryField history;
  for (int i = 0; i < 60000; ++i) {
    pb::KlineDataField* bar = history.add_lines();
    bar->set_time_flag(1765700000 + i);
    bar->set_open(70000 + i % 100);
    bar->set_close(70010 + i % 100);
  }
  const std::string large = Answer(pb::ON_RSP_HISTORY_DATA, &history);
  ASSERT_GT(large.size(), FrameHandler::kLargeFrameBytes);
  EXPECT_EQ(handler.HandleFrame(true, large).result, FrameResult::kDelivered);
  // A small frame after the large one; afterwards the handler must keep less than 64 KiB, so the
  // room taken for the large frame is not held on to.
  EXPECT_EQ(handler.HandleFrame(true, Answer(pb::ON_RSP_HEARTBEAT, nullptr)).result, FrameResult::kDelivered);
  EXPECT_LT(handler.RetainedBytes(), 64u * 1024);
  // The large answer reached its callback exactly once.
  EXPECT_EQ(spi.CountOf("OnQryHistoryRsp"), 1u);
}

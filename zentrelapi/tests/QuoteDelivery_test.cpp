// Delivery of pushed quotes: order, thread, independence from the I/O
// thread, and what unregistering and deleting do to queued quotes.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ApiTestSupport.h"
#include "support/RawWebSocketServer.h"

namespace pb = yb::pb::zentrel2;
using namespace std::chrono_literals;

namespace {

// Quotes pushed per simulator call.
constexpr size_t kPushChunk = 1000;

quotesim::QuoteFields Quote(uint64_t sequence) {
  quotesim::QuoteFields quote;
  quote.contract_code = "FO_CU_2503";
  quote.time_flag = sequence;
  quote.last = 70000 + static_cast<double>(sequence % 100);
  return quote;
}

uint64_t SequenceOf(const SpiCall& call) {
  pb::QuoteDetailField quote;
  quote.ParseFromString(call.payload);
  return quote.time_flag();
}

}  // namespace

using QuoteDeliveryTest = ConnectedApiTest;

TEST_F(QuoteDeliveryTest, ManyQuotesInOrderOnOneWorkerThread) {
  constexpr uint64_t kQuotes = 100000;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  spi.hook = [&](const std::string& slot) {
    if (slot != "OnRtnQuotation") return;
    if (inside.fetch_add(1) != 0) overlapped = true;
    inside.fetch_sub(1);
  };
  std::vector<quotesim::QuoteFields> batch;
  for (uint64_t i = 1; i <= kQuotes; ++i) {
    batch.push_back(Quote(i));
    if (batch.size() == kPushChunk || i == kQuotes) {
      ASSERT_EQ(sim->PushQuotes(batch), 1u);
      batch.clear();
    }
  }
  ASSERT_TRUE(spi.WaitFor("OnRtnQuotation", kQuotes, 60s));
  const auto quotes = spi.CallsOf("OnRtnQuotation");
  ASSERT_EQ(quotes.size(), kQuotes);
  const std::thread::id worker = quotes[0].thread;
  EXPECT_NE(worker, ioThread);
  EXPECT_NE(worker, std::this_thread::get_id());
  for (uint64_t i = 0; i < kQuotes; ++i) {
    ASSERT_EQ(SequenceOf(quotes[i]), i + 1) << "position " << i;
    ASSERT_EQ(quotes[i].thread, worker);
  }
  EXPECT_FALSE(overlapped);
}

TEST_F(QuoteDeliveryTest, SlowQuoteCallbackDoesNotDelayAnswers) {
  testsupport::Gate gate;
  spi.hook = [&](const std::string& slot) {
    if (slot == "OnRtnQuotation") gate.Wait(kWait);
  };
  ASSERT_EQ(sim->PushQuote(Quote(1)), 1u);
  ASSERT_EQ(sim->PushQuote(Quote(2)), 1u);
  ASSERT_TRUE(gate.WaitUntilReached());
  pb::HeartBeatField hb;
  ASSERT_EQ(api->ReqHeartBeat(&hb, "while-blocked"), 0);
  EXPECT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));
  EXPECT_EQ(spi.CountOf("OnRtnQuotation"), 0u);
  gate.Open();
  EXPECT_TRUE(spi.WaitFor("OnRtnQuotation", 2));
}

TEST_F(QuoteDeliveryTest, PushTextsOutliveTheFrame) {
  testsupport::Gate gate;
  spi.hook = [&](const std::string& slot) {
    if (slot == "OnRtnQuotation") gate.Wait(kWait);
  };
  for (int i = 1; i <= 3; ++i) {
    quotesim::Envelope envelope;
    envelope.method = pb::ON_RTN_QUOTE;
    envelope.req_id = "push-" + std::to_string(i);
    envelope.error_code = i;
    envelope.error_message = "text-" + std::to_string(i);
    envelope.ts = i;
    envelope.type_name = "yb.pb.zentrel2.QuoteDetailField";
    envelope.payload = quotesim::QuoteSimulator::EncodeQuote(Quote(i));
    ASSERT_EQ(sim->SendEnvelope(envelope), 1u);
  }
  // Another frame after the quotes, so the envelopes are long gone.
  pb::HeartBeatField hb;
  ASSERT_EQ(api->ReqHeartBeat(&hb, "h"), 0);
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));
  gate.Open();
  ASSERT_TRUE(spi.WaitFor("OnRtnQuotation", 3));
  const auto quotes = spi.CallsOf("OnRtnQuotation");
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(quotes[i - 1].reqId, "push-" + std::to_string(i));
    EXPECT_EQ(quotes[i - 1].errorMessage, "text-" + std::to_string(i));
    EXPECT_EQ(quotes[i - 1].errorCode, i);
    EXPECT_EQ(quotes[i - 1].ts, i);
  }
}

TEST_F(QuoteDeliveryTest, PushWithoutAQuotePayloadArrivesAsAnEmptyQuoteWithItsTexts) {
  // Each unusable push follows a full quote, so nothing of that quote may
  // show in it.
  const struct {
    const char* name;
    bool hasData;
    const char* typeName;
    std::string payload;
  } cases[] = {
      {"no data", false, "", ""},
      {"another type", true, "yb.pb.zentrel2.HeartBeatField",
       quotesim::QuoteSimulator::EncodeQuote(Quote(9))},
      {"does not parse", true, "yb.pb.zentrel2.QuoteDetailField", std::string("\xFF\xFF\xFF", 3)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(sim->PushQuote(Quote(5)), 1u);
    quotesim::Envelope envelope;
    envelope.method = pb::ON_RTN_QUOTE;
    envelope.req_id = c.name;
    envelope.error_code = 7;
    envelope.error_message = std::string("text of ") + c.name;
    envelope.ts = 11;
    envelope.has_data = c.hasData;
    envelope.type_name = c.typeName;
    envelope.payload = c.payload;
    ASSERT_EQ(sim->SendEnvelope(envelope), 1u);
  }
  ASSERT_TRUE(spi.WaitFor("OnRtnQuotation", 6));
  const auto quotes = spi.CallsOf("OnRtnQuotation");
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(SequenceOf(quotes[2 * i]), 5u);
    const SpiCall& empty = quotes[2 * i + 1];
    EXPECT_EQ(empty.payload, "");  // an empty quote serializes to nothing
    EXPECT_EQ(empty.reqId, cases[i].name);
    EXPECT_EQ(empty.errorMessage, std::string("text of ") + cases[i].name);
    EXPECT_EQ(empty.errorCode, 7);
    EXPECT_EQ(empty.ts, 11);
  }
}

TEST_F(QuoteDeliveryTest, QueuedQuotesFollowTheCallbackObjectRegisteredAtDelivery) {
  RecordingSpi second;
  testsupport::Gate gate;
  std::atomic<int> delivered{0};
  spi.hook = [&](const std::string& slot) {
    if (slot == "OnRtnQuotation" && delivered++ == 0) gate.Wait(kWait);
  };
  for (uint64_t i = 1; i <= 5; ++i) ASSERT_EQ(sim->PushQuote(Quote(i)), 1u);
  ASSERT_TRUE(gate.WaitUntilReached());
  // Make sure quotes 2 to 5 are queued before switching.
  pb::HeartBeatField hb;
  ASSERT_EQ(api->ReqHeartBeat(&hb, "h"), 0);
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));

  api->RegisterSpi(&second);
  gate.Open();
  ASSERT_TRUE(second.WaitFor("OnRtnQuotation", 4));
  EXPECT_EQ(spi.CountOf("OnRtnQuotation"), 1u);
  const auto moved = second.CallsOf("OnRtnQuotation");
  for (size_t i = 0; i < moved.size(); ++i) EXPECT_EQ(SequenceOf(moved[i]), i + 2);
}

TEST_F(QuoteDeliveryTest, UnregisteringDropsQueuedQuotesForGood) {
  testsupport::Gate gate;
  std::atomic<int> delivered{0};
  spi.hook = [&](const std::string& slot) {
    if (slot == "OnRtnQuotation" && delivered++ == 0) gate.Wait(kWait);
  };
  for (uint64_t i = 1; i <= 5; ++i) ASSERT_EQ(sim->PushQuote(Quote(i)), 1u);
  ASSERT_TRUE(gate.WaitUntilReached());
  pb::HeartBeatField hb;
  ASSERT_EQ(api->ReqHeartBeat(&hb, "h"), 0);
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));

  api->RegisterSpi(nullptr);
  gate.Open();
  // Quotes arriving now are not queued at all.
  ASSERT_EQ(sim->PushQuote(Quote(6)), 1u);
  ASSERT_EQ(api->ReqHeartBeat(&hb, "h2"), 0);
  ASSERT_TRUE(sim->WaitForReceived(pb::REQ_HEARTBEAT, 2, kWait));
  // Time for the worker to pass quotes 2 to 5 and the I/O thread quote 6:
  // while nothing is registered nothing of theirs can be seen, and a marker
  // would need the callback object this round is about.
  std::this_thread::sleep_for(100ms);
  api->RegisterSpi(&spi);
  ASSERT_EQ(sim->PushQuote(Quote(7)), 1u);
  ASSERT_TRUE(spi.WaitFor("OnRtnQuotation", 2));
  const auto quotes = spi.CallsOf("OnRtnQuotation");
  ASSERT_EQ(quotes.size(), 2u);
  EXPECT_EQ(SequenceOf(quotes[0]), 1u);
  EXPECT_EQ(SequenceOf(quotes[1]), 7u);
}

TEST_F(QuoteDeliveryTest, DeleteLetsTheRunningQuoteFinishAndDiscardsTheRest) {
  testsupport::Gate gate;
  std::atomic<bool> firstFinished{false};
  std::atomic<int> delivered{0};
  spi.hook = [&](const std::string& slot) {
    if (slot != "OnRtnQuotation") return;
    if (delivered++ == 0) {
      gate.Wait(kWait);
      firstFinished = true;
    }
  };
  for (uint64_t i = 1; i <= 5; ++i) ASSERT_EQ(sim->PushQuote(Quote(i)), 1u);
  ASSERT_TRUE(gate.WaitUntilReached());
  pb::HeartBeatField hb;
  ASSERT_EQ(api->ReqHeartBeat(&hb, "h"), 0);
  ASSERT_TRUE(spi.WaitFor("OnRspHeartBeat", 1));

  std::thread opener([&] {
    // Holds the running quote while the test thread is in the delete, which
    // must wait for it; the test thread cannot say when it is in there.
    std::this_thread::sleep_for(200ms);
    gate.Open();
  });
  api.reset();
  EXPECT_TRUE(firstFinished);
  opener.join();
  EXPECT_EQ(delivered.load(), 1);
}

TEST_F(QuoteDeliveryTest, NoCallbackAfterDeleteDuringAQuoteStream) {
  constexpr uint64_t kQuotes = 100000;
  std::atomic<bool> deleted{false};
  std::atomic<int> late{0};
  spi.hook = [&](const std::string&) {
    if (deleted) ++late;
  };
  std::atomic<bool> stopPushing{false};
  std::thread pusher([&] {
    std::vector<quotesim::QuoteFields> batch;
    for (uint64_t i = 1; i <= kQuotes && !stopPushing; ++i) {
      batch.push_back(Quote(i));
      if (batch.size() == kPushChunk) {
        sim->PushQuotes(batch);
        batch.clear();
      }
    }
  });
  ASSERT_TRUE(spi.WaitFor("OnRtnQuotation", 1000, 30s));
  api.reset();
  deleted = true;
  // Negative check: room for a late callback while the stream goes on;
  // nothing marks that one will not come.
  std::this_thread::sleep_for(100ms);
  stopPushing = true;
  pusher.join();
  EXPECT_EQ(late.load(), 0);
  EXPECT_LT(spi.CountOf("OnRtnQuotation"), kQuotes);
}

TEST_F(QuoteDeliveryTest, ThrowingQuoteCallbackStopsNothing) {
  // The 3rd and 7th calls throw: one in the middle of a batch, one at the
  // end of the first push; every other quote, and every later one, arrives.
  std::atomic<int> calls{0};
  spi.hook = [&](const std::string& slot) {
    if (slot != "OnRtnQuotation") return;
    const int call = ++calls;
    if (call == 3 || call == 7) throw std::runtime_error("caller's fault");
  };
  std::vector<quotesim::QuoteFields> first;
  for (uint64_t i = 1; i <= 7; ++i) first.push_back(Quote(i));
  ASSERT_EQ(sim->PushQuotes(first), 1u);
  ASSERT_TRUE(WaitUntil([&] { return calls.load() == 7; }));
  for (uint64_t i = 8; i <= 10; ++i) ASSERT_EQ(sim->PushQuote(Quote(i)), 1u);
  ASSERT_TRUE(spi.WaitFor("OnRtnQuotation", 8));
  std::vector<uint64_t> delivered;
  for (const SpiCall& call : spi.CallsOf("OnRtnQuotation")) delivered.push_back(SequenceOf(call));
  EXPECT_EQ(delivered, (std::vector<uint64_t>{1, 2, 4, 5, 6, 8, 9, 10}));
  EXPECT_EQ(calls.load(), 10);
}

// While the worker is busy and more input waits in the socket, the I/O
// thread holds a read's quotes back for the next read's. Here the input
// after the last quotes is one long answer: no later read brings a quote,
// and the quotes held back must still arrive.
TEST(QuoteHoldBackTest, QuotesHeldForALaterReadArriveWhenNoneComes) {
  constexpr size_t kQuotes = 400;
  RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
  RecordingSpi spi;
  // The I/O thread waits in the first answer's call until the quotes and
  // the start of the long answer have reached its socket, so that more
  // input waits behind every read of quotes. The worker waits in the first
  // quote's call until the long answer has been read, so that every later
  // quote finds it busy.
  testsupport::Gate ioGo, workerGo;
  std::atomic<bool> heldOnce{false};
  spi.hook = [&](const std::string& slot) {
    if (slot == "OnRspHeartBeat" && !heldOnce.exchange(true)) {
      ioGo.Wait();
    } else if (slot == "OnRtnQuotation") {
      workerGo.Wait();
    }
  };
  ApiPtr api(CZentrelApi::CreateApi());
  struct OpenAtEnd {
    testsupport::Gate& io;
    testsupport::Gate& worker;
    ~OpenAtEnd() {
      io.Open();
      worker.Open();
    }
  } openAtEnd{ioGo, workerGo};
  api->RegisterSpi(&spi);
  ASSERT_EQ(api->Connect("127.0.0.1", server.Port()), 0);
  ASSERT_TRUE(spi.WaitFor("OnConnect", 1));

  auto answer = [](const std::string& ref) {
    pb::HeartBeatField heartBeat;
    heartBeat.set_ref(ref);
    pb::YbBaseMessage_Rsp envelope;
    envelope.set_method(pb::ON_RSP_HEARTBEAT);
    envelope.mutable_data()->PackFrom(heartBeat);
    return RawWebSocketServer::Frame(envelope.SerializeAsString());
  };
  std::string quotes;
  for (size_t i = 1; i <= kQuotes; ++i) {
    pb::QuoteDetailField quote;
    quote.set_contract_code("FO_CU_2503");
    quote.set_time_flag(i);
    pb::YbBaseMessage_Rsp push;
    push.set_method(pb::ON_RTN_QUOTE);
    push.mutable_data()->PackFrom(quote);
    quotes += RawWebSocketServer::Frame(push.SerializeAsString());
  }
  const std::string longAnswer = answer(std::string(4 * 1024 * 1024, 'x'));
  // More than one read takes, so that some of it still waits in the socket
  // after the read that brings the last quotes.
  constexpr size_t kAnswerStart = 20 * 1024;

  ASSERT_TRUE(server.Send(answer("hold")));
  ASSERT_TRUE(ioGo.WaitUntilReached(kWait));
  // Well within what the socket takes in without a reader.
  ASSERT_LT(quotes.size() + kAnswerStart, 60u * 1024);
  ASSERT_TRUE(server.Send(quotes + longAnswer.substr(0, kAnswerStart)));
  ASSERT_TRUE(server.WaitUntilAcknowledged(kWait));
  ioGo.Open();
  ASSERT_TRUE(server.Send(longAnswer.substr(kAnswerStart)));
  const bool answered = spi.WaitFor("OnRspHeartBeat", 2);
  workerGo.Open();
  ASSERT_TRUE(answered);
  ASSERT_TRUE(spi.WaitFor("OnRtnQuotation", kQuotes)) << spi.CountOf("OnRtnQuotation") << " of " << kQuotes;
  std::vector<uint64_t> delivered;
  for (const SpiCall& call : spi.CallsOf("OnRtnQuotation")) delivered.push_back(SequenceOf(call));
  for (size_t i = 0; i < kQuotes; ++i) ASSERT_EQ(delivered[i], i + 1);
}

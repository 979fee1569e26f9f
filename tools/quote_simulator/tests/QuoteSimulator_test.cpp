// The simulator seen from a plain WebSocket client on loopback.
#include "quotesim/QuoteSimulator.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include "SimTestClient.h"

namespace {

using namespace std::chrono_literals;
using quotesim::QuoteSimulator;
using simtest::SimTestClient;
namespace pb = yb::pb::zentrel2;
namespace m = quotesim::method;

// Bound of the waits for what must come: long enough for a loaded sanitizer
// run, and still a failure rather than a hang.
constexpr auto kLongWait = 15000ms;

// These credentials are the ones the fixture's Login sends. Any test that must log in depends on
// these two strings matching.
quotesim::Options QuietOptions() {
  quotesim::Options o;
  o.user = "alice";
  o.password = "s3cret";
  o.quote_rate = 0;  // no stream unless a test asks for one
  return o;
}

// For tests that talk to the server without logging in first.
quotesim::Options LenientOptions() {
  // Used by tests that subscribe without a login.
  quotesim::Options o = QuietOptions();
  o.require_login = false;
  return o;
}

// The lambda keeps a reference to `wall_ms`, so the atomic must outlive the server. In the
// fixture, wall_ms_ is declared before server_, so it is built first and destroyed last. While the
// atomic holds 0, the lambda falls back to the system clock.
quotesim::Options ClockedOptions(const std::atomic<std::int64_t>& wall_ms) {
  quotesim::Options o = QuietOptions();
  o.clock_ms = [&wall_ms] {
    const std::int64_t set = wall_ms.load();
    return set != 0 ? set
                    : std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  };
  return o;
}

// Whole seconds of the system clock. The tests use it to tell which bar or day is current, and
// that only matches the server while wall_ms_ stays 0.
std::uint64_t NowSeconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

// Waits for the frames that make `done` true, looking again at each frame
// that arrives; false when they do not come within kLongWait.
bool WaitUntil(SimTestClient& client,
               const std::function<bool(const std::vector<simtest::ReceivedFrame>&)>& done) {
  // The deadline is fixed once, so the total wait never exceeds kLongWait, however many frames
  // arrive.
  const auto deadline = std::chrono::steady_clock::now() + kLongWait;
  for (;;) {
    const auto frames = client.Frames();
    if (done(frames)) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // Each wait asks for one frame more than is already held. The extra 1 ms keeps a remainder
    // that truncates to 0 ms from becoming a wait that returns at once.
    client.WaitForFrames(frames.size() + 1,
                         std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now) + 1ms);
  }
}

// True when each code that `after` holds has a quote among `frames` later
// than the frame position it maps to.
bool QuotesFollow(const std::vector<simtest::ReceivedFrame>& frames,
                  const std::map<std::string, std::size_t>& after) {
  // For example, with after = {A: 5, B: 9}, a quote of A at position 7 and one of B at 12 give
  // true, but a quote of B at 8 does not count. Codes that are not in `after` are ignored. An
  // empty `after` is true at once.
  std::set<std::string> quoted;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    pb::QuoteDetailField q;
    if (!frames[i].parsed || frames[i].rsp.method() != m::kRtnQuote || !frames[i].rsp.data().UnpackTo(&q))
      continue;
    const auto found = after.find(q.contract_code());
    if (found != after.end() && i > found->second) quoted.insert(q.contract_code());
  }
  return quoted.size() == after.size();
}

// SetUp starts server_, so every TEST_F begins with a listening server that requires a login.
class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(server_.Start()) << server_.LastError(); }

  // The connection must end up logged in. Any error code fails the test at that point.
  void Login(SimTestClient& client) {
    ASSERT_TRUE(client.Connect(server_.Url()));
    pb::ReqLoginField req;
    req.set_user_name("alice");
    req.set_password("s3cret");
    req.set_protoc_version("2.2");
    ASSERT_TRUE(client.Send(m::kReqLogin, "login", &req));
    pb::YbBaseMessage_Rsp rsp;
    ASSERT_TRUE(client.WaitFor(m::kRspLogin, &rsp));
    ASSERT_EQ(rsp.error_code(), 0);
  }

  // EXPECT is used here instead of ASSERT because gtest's ASSERT macros only work in functions
  // that return void. On a failure, the answer comes back empty.
  pb::RspSubscribedField Subscribe(SimTestClient& client, const std::vector<std::string>& codes) {
    pb::ReqSubscribedField req;
    req.set_mode(pb::MODE_SNAP);
    for (const auto& c : codes) req.add_contract_list(c);
    EXPECT_TRUE(client.Send(m::kReqSubscribe, "sub", &req));
    pb::YbBaseMessage_Rsp rsp;
    pb::RspSubscribedField answer;
    EXPECT_TRUE(client.WaitFor(m::kRspSubscribe, &rsp));
    EXPECT_TRUE(rsp.data().UnpackTo(&answer));
    return answer;
  }

  // The market data's clock: the system's until a test sets its own.
  std::atomic<std::int64_t> wall_ms_{0};
  // Must be declared after wall_ms_, which the clock lambda refers to.
  QuoteSimulator server_{ClockedOptions(wall_ms_)};
};

// All four cases run on one server, each with a new connection. A reject code of 0 leaves the
// credentials check in force. The last case shows that a set reject code wins even over correct
// credentials.
TEST_F(SimulatorTest, LoginChecksCredentialsAndEchoesTheAccount) {
  struct Case {
    const char* user;
    const char* password;
    int reject_code;  // SetRejectLogin
    int expected_code;
  } cases[] = {
      {"alice", "s3cret", 0, 0},
      {"alice", "wrong", 0, quotesim::error::kBadCredentials},
      {"bob", "s3cret", 0, quotesim::error::kBadCredentials},
      {"alice", "s3cret", 4711, 4711},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    // Set again in every case, so a rejection left by an earlier case cannot leak into the next
    // one.
    server_.SetRejectLogin(c.reject_code, "账号已停用");
    SimTestClient client;
    ASSERT_TRUE(client.Connect(server_.Url()));
    pb::ReqLoginField req;
    req.set_user_name(c.user);
    req.set_password(c.password);
    req.set_protoc_version("2.2");
    ASSERT_TRUE(client.Send(m::kReqLogin, "L1", &req));
    pb::YbBaseMessage_Rsp rsp;
    ASSERT_TRUE(client.WaitFor(m::kRspLogin, &rsp));
    EXPECT_EQ(rsp.req_id(), "L1");
    EXPECT_EQ(rsp.error_code(), c.expected_code);
    if (c.expected_code == 0) {
      pb::RspLoginField answer;
      ASSERT_TRUE(rsp.data().UnpackTo(&answer));
      EXPECT_EQ(answer.user_name(), "alice");
      EXPECT_EQ(answer.pass_word(), "s3cret");
      EXPECT_GT(answer.can_sub_modes_size(), 0);
    } else {
      EXPECT_FALSE(rsp.has_data());
      EXPECT_FALSE(rsp.error_message().empty());
    }
  }
  // What the server received is kept byte for byte.
  const auto logins = server_.ReceivedWithMethod(m::kReqLogin);
  ASSERT_EQ(logins.size(), 4u);
  EXPECT_EQ(logins[0].req_id, "L1");
  EXPECT_EQ(logins[0].type_url, "type.googleapis.com/yb.pb.zentrel2.ReqLoginField");
  pb::ReqLoginField sent;
  ASSERT_TRUE(sent.ParseFromString(logins[1].payload));
  EXPECT_EQ(sent.password(), "wrong");
  // One accepted connection per case.
  EXPECT_EQ(server_.GetCounters().connections_accepted, 4u);
}

TEST_F(SimulatorTest, CommodityDetailsDescribeSeveralExchangesWithMainContractsAndNightSessions) {
  SimTestClient client;
  Login(client);
  pb::ReqQryCommodityField req;
  req.set_security_type(pb::FO);
  ASSERT_TRUE(client.Send(m::kReqCommodityDetail, "d", &req));
  pb::YbBaseMessage_Rsp rsp;
  ASSERT_TRUE(client.WaitFor(m::kRspCommodityDetail, &rsp));
  pb::RspQryCommodityDetailField details;
  ASSERT_TRUE(rsp.data().UnpackTo(&details));
  ASSERT_GE(details.commodity_list_size(), 4);

  std::set<std::string> exchanges;
  bool night_session_across_midnight = false;
  for (const auto& c : details.commodity_list()) {
    SCOPED_TRACE(c.commodity_no());
    exchanges.insert(c.exchange_no());
    EXPECT_EQ(c.security_type(), pb::FO);
    EXPECT_FALSE(c.commodity_name().empty());
    EXPECT_GT(c.mini_ticker_size(), 0);
    EXPECT_GT(c.contract_size(), 0);
    int mains = 0;
    // Every commodity must have exactly one main contract, marked with flags 1.
    for (const auto& k : c.contract_no_list()) mains += k.flags() == 1;
    EXPECT_EQ(mains, 1);
    ASSERT_GT(c.tradingtime_seg_size(), 0);
    // The segments come in begin/end pairs, so their count must be even.
    EXPECT_EQ(c.tradingtime_seg_size() % 2, 0);
    for (int i = 0; i + 1 < c.tradingtime_seg_size(); i += 2) {
      const auto& b = c.tradingtime_seg(i);
      const auto& e = c.tradingtime_seg(i + 1);
      // A range whose end lies on a later day than its begin crosses midnight.
      if (e.date_flag() > b.date_flag() && e.begin_time() < b.begin_time())
        night_session_across_midnight = true;
    }
  }
  EXPECT_GE(exchanges.size(), 3u);
  EXPECT_TRUE(night_session_across_midnight);

  // The commodity list names the same main contracts.
  ASSERT_TRUE(client.Send(m::kReqCommodityList, "l", nullptr));
  ASSERT_TRUE(client.WaitFor(m::kRspCommodityList, &rsp));
  pb::RspQryCommodityField list;
  ASSERT_TRUE(rsp.data().UnpackTo(&list));
  std::vector<std::string> mains;
  for (const auto& c : list.commodity_list())
    mains.push_back(QuoteSimulator::ContractCode(c.security_type(), c.commodity_no(), c.main_contract_no()));
  EXPECT_EQ(mains, server_.MainContractCodes());
}

// Four requested codes give four outcomes. The first is accepted. The second is refused with the
// set text. The third is ignored, so it appears in neither list. The unknown code fails.
TEST_F(SimulatorTest, SubscriptionAnswerSortsCodesAndQuotesFlowAtTheRate) {
  server_.SetRefusedCodes({"FO_CU_2504"}, "无订阅权限");
  server_.SetIgnoredCodes({"FO_CU_2505"});
  SimTestClient client;
  Login(client);
  const std::string code = server_.MainContractCodes().front();
  const auto answer = Subscribe(client, {code, "FO_CU_2504", "FO_CU_2505", "FO_XX_9999"});
  ASSERT_EQ(answer.succ_list_size(), 1);
  EXPECT_EQ(answer.succ_list(0), code);
  ASSERT_EQ(answer.fail_list_size(), 2);
  EXPECT_EQ(answer.fail_list(0).contract_code(), "FO_CU_2504");
  EXPECT_EQ(answer.fail_list(0).err_msg(), "无订阅权限");
  EXPECT_EQ(answer.fail_list(1).contract_code(), "FO_XX_9999");
  // Only the accepted code counts as subscribed on the server's side.
  EXPECT_EQ(server_.SubscribedCodes(), std::vector<std::string>{code});

  constexpr double kRate = 40;
  const auto start = std::chrono::steady_clock::now();
  server_.SetQuoteRate(kRate);
  // A second's worth of quotes.
  constexpr std::size_t kQuotes = static_cast<std::size_t>(kRate);
  // The last argument is a zero-based index of the quote to wait for, so kQuotes - 1 waits for the
  // 40th quote.
  ASSERT_TRUE(client.WaitFor(m::kRtnQuote, nullptr, kLongWait, kQuotes - 1)) << "the stream flows";
  server_.SetQuoteRate(0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto quotes = client.Count(m::kRtnQuote);
  // A loaded machine may run late, but the stream never runs ahead of the
  // time that has passed: one quote at once, then kRate a second.
  EXPECT_LE(quotes, kRate * seconds + 5) << "in " << seconds << " s";

  double previous_volume = 0;
  std::uint64_t previous_time = 0;
  // Taken from the first commodity, whose main contract `code` is expected to be.
  const double tick = server_.Commodities().front().mini_ticker_size;
  for (const auto& f : client.Frames()) {
    if (!f.parsed || f.rsp.method() != m::kRtnQuote) continue;
    pb::QuoteDetailField q;
    ASSERT_TRUE(f.rsp.data().UnpackTo(&q));
    EXPECT_EQ(q.contract_code(), code);
    // The volume must rise with every quote, and the time must never go back.
    EXPECT_GT(q.volume(), previous_volume);
    EXPECT_GE(q.time_flag(), previous_time);
    // The last price must be a whole number of ticks, within a floating-point tolerance.
    EXPECT_NEAR(std::remainder(q.last(), tick), 0.0, 1e-6);
    EXPECT_GE(q.high(), q.last());
    EXPECT_LE(q.low(), q.last());
    previous_volume = q.volume();
    previous_time = q.time_flag();
  }
}

// Two servers with the default seed must produce the same first ten prices. Each binds port 0, so
// they get different free ports. Lenient options let the client subscribe without logging in.
TEST(SimulatorData, SameSeedGivesTheSamePrices) {
  auto prices = [](QuoteSimulator& server) {
    SimTestClient client;
    EXPECT_TRUE(client.Connect(server.Url()));
    pb::ReqSubscribedField req;
    req.add_contract_list(server.MainContractCodes().front());
    EXPECT_TRUE(client.Send(m::kReqSubscribe, "", &req));
    server.SetQuoteRate(200);
    // Index 9 is the tenth quote, enough to fill `out`.
    EXPECT_TRUE(client.WaitFor(m::kRtnQuote, nullptr, kLongWait, 9));
    server.SetQuoteRate(0);
    std::vector<double> out;
    for (const auto& f : client.Frames()) {
      pb::QuoteDetailField q;
      if (f.parsed && f.rsp.method() == m::kRtnQuote && f.rsp.data().UnpackTo(&q) && out.size() < 10)
        out.push_back(q.last());
    }
    return out;
  };
  QuoteSimulator one(LenientOptions());
  QuoteSimulator other(LenientOptions());
  ASSERT_TRUE(one.Start());
  ASSERT_TRUE(other.Start());
  const auto a = prices(one);
  ASSERT_EQ(a.size(), 10u);
  EXPECT_EQ(a, prices(other));
  EXPECT_NE(one.Port(), other.Port());
}

TEST_F(SimulatorTest, HistoryByCountAndByRangeAgreeForEveryPeriod) {
  SimTestClient client;
  Login(client);
  const std::string code = server_.MainContractCodes().front();
  int answers = 0;
  for (int period = 0; period <= 9; ++period) {
    SCOPED_TRACE(period);
    const std::uint64_t len = quotesim::PeriodSeconds(period);
    // The history is moved to end at the live price of the bar in progress,
    // so both requests must fall into the same bar: should a new one begin
    // between them, the pair is asked again.
    const std::uint64_t bar_before = NowSeconds() / len;
    pb::ReqQryHistoryField by_count;
    by_count.set_contract_code(code);
    by_count.set_period(static_cast<pb::EnumKLineType>(period));
    by_count.set_count(50);
    const std::string id = "count" + std::to_string(period);
    ASSERT_TRUE(client.Send(m::kReqHistory, id, &by_count));
    pb::YbBaseMessage_Rsp rsp;
    // `answers` counts the history answers already received, so each wait is for the next one by
    // index.
    ASSERT_TRUE(client.WaitFor(m::kRspHistory, &rsp, kLongWait, answers++));
    ASSERT_EQ(rsp.req_id(), id);
    pb::RspReqQryHistoryField bars;
    ASSERT_TRUE(rsp.data().UnpackTo(&bars));
    ASSERT_EQ(bars.lines_size(), 50);
    EXPECT_EQ(bars.contract_code(), code);
    EXPECT_EQ(static_cast<int>(bars.period()), period);
    for (int i = 0; i < bars.lines_size(); ++i) {
      const auto& b = bars.lines(i);
      // Every bar starts on a multiple of its period's length, and each bar opens where the one
      // before it closed.
      EXPECT_EQ(b.time_flag() % len, 0u);
      EXPECT_LE(b.low(), std::min(b.open(), b.close()));
      EXPECT_GE(b.high(), std::max(b.open(), b.close()));
      if (i > 0) {
        EXPECT_EQ(b.time_flag(), bars.lines(i - 1).time_flag() + len);
        EXPECT_EQ(b.open(), bars.lines(i - 1).close());
      }
    }
    // The same span asked for by range gives the same bars.
    pb::ReqQryHistoryField by_range;
    by_range.set_contract_code(code);
    by_range.set_period(static_cast<pb::EnumKLineType>(period));
    by_range.set_begin_time(bars.lines(0).time_flag());
    by_range.set_end_time(bars.lines(49).time_flag());
    ASSERT_TRUE(client.Send(m::kReqHistory, "range", &by_range));
    ASSERT_TRUE(client.WaitFor(m::kRspHistory, &rsp, kLongWait, answers++));
    pb::RspReqQryHistoryField ranged;
    ASSERT_TRUE(rsp.data().UnpackTo(&ranged));
    // Decrementing `period` and continuing repeats the same period. `answers` was already
    // incremented for both answers, so the indices stay in step.
    if (NowSeconds() / len != bar_before) {
      --period;
      continue;
    }
    // The two answers must be identical, byte for byte.
    EXPECT_EQ(ranged.SerializeAsString(), bars.SerializeAsString());
  }
}

// The detail page draws the history and goes on with the live quotes: the
// last bar of every period ends at the price of the contract's next quote,
// both before the first quote and while the quotes flow.
TEST_F(SimulatorTest, HistoryEndsAtThePriceOfTheNextLiveQuote) {
  SimTestClient client;
  Login(client);
  // Every contract, not only the main ones, so history that is not current is checked too.
  const std::vector<std::string> codes = server_.AllContractCodes();
  std::map<std::string, double> ticks;
  for (const auto& c : server_.Commodities())
    for (const auto& k : c.contracts)
      ticks["FO_" + c.commodity_no + "_" + k.contract_no] = c.mini_ticker_size;
  ASSERT_EQ(ticks.size(), codes.size());

  // The last close of each (code, period) as the answers with req_id
  // "<code>/<period>" give it, from the frames after the first `from`.
  auto request_all = [&](const std::string& round) {
    for (const std::string& code : codes) {
      for (int period = 0; period <= 9; ++period) {
        pb::ReqQryHistoryField req;
        req.set_contract_code(code);
        req.set_period(static_cast<pb::EnumKLineType>(period));
        req.set_count(3);
        // The req_id is "<round>/<code>/<period>". answers_of reads the period from the text after
        // the last slash, and reads the code from the answer's body.
        ASSERT_TRUE(client.Send(m::kReqHistory, round + "/" + code + "/" + std::to_string(period), &req));
      }
    }
  };
  struct LastClose {
    std::string code;
    int period;
    double close;
    std::size_t frame;  // position of the answer among the frames
  };
  auto answers_of = [&](const std::string& round, const std::vector<simtest::ReceivedFrame>& frames) {
    std::vector<LastClose> out;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto& f = frames[i];
      // rfind with position 0 tests for a prefix, so this picks only the frames of one round.
      if (!f.parsed || f.rsp.method() != m::kRspHistory || f.rsp.req_id().rfind(round + "/", 0) != 0)
        continue;
      pb::RspReqQryHistoryField bars;
      EXPECT_TRUE(f.rsp.data().UnpackTo(&bars));
      EXPECT_EQ(bars.lines_size(), 3);
      if (bars.lines_size() == 0) continue;
      const auto& req_id = f.rsp.req_id();
      out.push_back(LastClose{bars.contract_code(), std::stoi(req_id.substr(req_id.rfind('/') + 1)),
                              bars.lines(bars.lines_size() - 1).close(), i});
    }
    return out;
  };
  // The price of the first quote of `code` after frame `after`; false if none.
  auto next_quote = [](const std::vector<simtest::ReceivedFrame>& frames, const std::string& code,
                       std::size_t after, double* price) {
    for (std::size_t i = after + 1; i < frames.size(); ++i) {
      pb::QuoteDetailField q;
      if (frames[i].parsed && frames[i].rsp.method() == m::kRtnQuote && frames[i].rsp.data().UnpackTo(&q) &&
          q.contract_code() == code) {
        *price = q.last();
        return true;
      }
    }
    return false;
  };
  // Ten periods, 0 to 9, for each code.
  const std::size_t per_round = codes.size() * 10;

  // Before any quote: the answers, then the first quote of every contract.
  request_all("first");
  // Index per_round - 1 is the last answer of the first round. All of them arrive before any
  // quote, because nothing is subscribed yet.
  ASSERT_TRUE(client.WaitFor(m::kRspHistory, nullptr, kLongWait, per_round - 1));
  Subscribe(client, codes);
  server_.SetQuoteRate(20);
  // Then, with quotes flowing, once more: the next quote after each answer.
  for (const std::string& code : codes) ASSERT_TRUE(server_.WaitForSubscribed(code, kLongWait));
  ASSERT_TRUE(client.WaitFor(m::kRtnQuote, nullptr, kLongWait, 3 * codes.size()));
  request_all("flowing");
  ASSERT_TRUE(client.WaitFor(m::kRspHistory, nullptr, kLongWait, 2 * per_round - 1));
  // Then a quote of every contract after its last answer.
  std::map<std::string, std::size_t> last_answer;
  for (const auto& a : answers_of("flowing", client.Frames()))
    last_answer[a.code] = std::max(last_answer[a.code], a.frame);
  ASSERT_TRUE(WaitUntil(client, [&](const std::vector<simtest::ReceivedFrame>& frames) {
    return QuotesFollow(frames, last_answer);
  })) << "no quote of every contract after the answers";
  server_.SetQuoteRate(0);

  const auto frames = client.Frames();
  for (const char* round : {"first", "flowing"}) {
    const auto answers = answers_of(round, frames);
    ASSERT_EQ(answers.size(), per_round) << round;
    for (const LastClose& a : answers) {
      SCOPED_TRACE(std::string(round) + " " + a.code + " period " + std::to_string(a.period));
      double price = 0;
      ASSERT_TRUE(next_quote(frames, a.code, a.frame, &price));
      // A half-tick tolerance: the last close and the next price may differ only by rounding.
      EXPECT_NEAR(a.close, price, ticks[a.code] / 2);
    }
  }
}

// The detail page shows today's time-sharing history beside the quote's day
// figures: for every main contract, the first quote after the answer opens
// where the day's first minute opens, and its high and low are the highest
// and lowest of the day's minutes and of its day bar.
TEST_F(SimulatorTest, DayFiguresOfTheNextQuoteAreThoseOfTodaysHistory) {
  SimTestClient client;
  Login(client);
  const std::vector<std::string> codes = server_.MainContractCodes();
  Subscribe(client, codes);
  server_.SetQuoteRate(20);
  for (const std::string& code : codes) ASSERT_TRUE(server_.WaitForSubscribed(code, kLongWait));
  ASSERT_TRUE(client.WaitFor(m::kRtnQuote, nullptr, kLongWait, 2 * codes.size()));
  const std::uint64_t now = NowSeconds();
  // Truncates to the start of the UTC day. For example, 100000 s gives 86400.
  const std::uint64_t day = now / 86400 * 86400;
  for (const std::string& code : codes) {
    pb::ReqQryHistoryField minutes;
    minutes.set_contract_code(code);
    minutes.set_period(pb::KLINE_UNKNOWN);
    // The bounds of this request are in milliseconds.
    minutes.set_begin_time(day * 1000);
    // The end lies an hour past now. The answer must still stop at the bar in progress.
    minutes.set_end_time((now + 3600) * 1000);
    ASSERT_TRUE(client.Send(m::kReqHistory, "minutes/" + code, &minutes));
    pb::ReqQryHistoryField day_bar;
    day_bar.set_contract_code(code);
    day_bar.set_period(pb::KLINE_1DAY);
    day_bar.set_count(1);
    ASSERT_TRUE(client.Send(m::kReqHistory, "day/" + code, &day_bar));
  }
  ASSERT_TRUE(client.WaitFor(m::kRspHistory, nullptr, kLongWait, 2 * codes.size() - 1));
  // Then a quote of every contract after its day bar.
  std::map<std::string, std::size_t> day_answer;
  {
    const auto frames = client.Frames();
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const std::string& id = frames[i].rsp.req_id();
      if (frames[i].parsed && frames[i].rsp.method() == m::kRspHistory && id.rfind("day/", 0) == 0)
        day_answer[id.substr(4)] = i;
    }
  }
  // Every main contract needs a day-bar answer, or the wait below could never succeed.
  ASSERT_EQ(day_answer.size(), codes.size());
  ASSERT_TRUE(WaitUntil(client, [&](const std::vector<simtest::ReceivedFrame>& frames) {
    return QuotesFollow(frames, day_answer);
  })) << "no quote of every contract after the answers";
  server_.SetQuoteRate(0);
  // If midnight passed during the test, the day figures belong to a different day, so the checks
  // below would be meaningless.
  if (NowSeconds() / 86400 * 86400 != day) GTEST_SKIP() << "a new day began during the test";

  const auto frames = client.Frames();
  for (const std::string& code : codes) {
    SCOPED_TRACE(code);
    pb::RspReqQryHistoryField today, day_bar;
    std::size_t answered = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto& f = frames[i];
      if (!f.parsed || f.rsp.method() != m::kRspHistory) continue;
      if (f.rsp.req_id() == "minutes/" + code) {
        ASSERT_TRUE(f.rsp.data().UnpackTo(&today));
      }
      if (f.rsp.req_id() == "day/" + code) {
        ASSERT_TRUE(f.rsp.data().UnpackTo(&day_bar));
        answered = i;
      }
    }
    ASSERT_GT(today.lines_size(), 0);
    ASSERT_EQ(day_bar.lines_size(), 1);
    EXPECT_EQ(today.lines(0).time_flag(), day);
    double high = today.lines(0).high(), low = today.lines(0).low();
    for (const auto& bar : today.lines()) {
      high = std::max(high, bar.high());
      low = std::min(low, bar.low());
    }
    pb::QuoteDetailField next;
    // Stops at the first quote of `code` after the day answer, because its contract_code is no
    // longer empty once found.
    for (std::size_t i = answered + 1; i < frames.size() && next.contract_code().empty(); ++i) {
      pb::QuoteDetailField q;
      if (frames[i].parsed && frames[i].rsp.method() == m::kRtnQuote && frames[i].rsp.data().UnpackTo(&q) &&
          q.contract_code() == code)
        next = q;
    }
    ASSERT_EQ(next.contract_code(), code) << "no quote after the answers";
    EXPECT_EQ(next.open(), today.lines(0).open());
    EXPECT_EQ(next.open(), day_bar.lines(0).open());
    // Quotes of this contract may have come between the two answers.
    EXPECT_GE(next.high(), high);
    EXPECT_LE(next.low(), low);
    // The day bar ends at the price of the quote that follows it.
    EXPECT_EQ(next.last(), day_bar.lines(0).close());
    // Nothing can come between the day answer and this quote, so its high and low must equal the
    // day bar's exactly.
    EXPECT_EQ(next.high(), day_bar.lines(0).high());
    EXPECT_EQ(next.low(), day_bar.lines(0).low());
  }
}

// A day begins at midnight UTC, but never under a connection: the quotes
// served across midnight go on with the day they began in, so its volume
// never falls, and it is the sum of the volumes of the day's one-minute bars.
// The first connection after a time without any begins the new day.
TEST_F(SimulatorTest, DayVolumeIsThatOfTheDaysMinutesAndNeverFallsUnderAConnection) {
  constexpr std::uint64_t kMidnight = 1773273600;  // 2026-03-12 00:00:00 UTC
  constexpr std::uint64_t kDay = 86400;
  // The server's clock starts 20 s before midnight.
  wall_ms_ = static_cast<std::int64_t>(kMidnight - 20) * 1000;
  const std::string code = server_.MainContractCodes().front();
  auto quotes = [&code](SimTestClient& client) {
    std::vector<pb::QuoteDetailField> out;
    for (const auto& f : client.Frames()) {
      pb::QuoteDetailField q;
      if (f.parsed && f.rsp.method() == m::kRtnQuote && f.rsp.data().UnpackTo(&q) &&
          q.contract_code() == code)
        out.push_back(q);
    }
    return out;
  };
  // The one-minute bars from `day` to now, and the quote that follows them.
  auto day_and_next_quote = [&](SimTestClient& client, std::uint64_t day, const std::string& id) {
    pb::ReqQryHistoryField req;
    req.set_contract_code(code);
    req.set_period(pb::KLINE_1MIN);
    req.set_begin_time(day * 1000);
    // The end time is the test's own clock, in milliseconds.
    req.set_end_time(static_cast<std::uint64_t>(wall_ms_.load()));
    EXPECT_TRUE(client.Send(m::kReqHistory, id, &req));
    // The answer, then a quote after it.
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    // Polls in 100 ms steps until the history answer and then a quote have arrived, or the
    // deadline passes.
    for (bool seen = false; !seen && std::chrono::steady_clock::now() < deadline;) {
      bool answered = false;
      for (const auto& f : client.Frames()) {
        if (f.parsed && f.rsp.req_id() == id) answered = true;
        if (answered && f.parsed && f.rsp.method() == m::kRtnQuote) seen = true;
      }
      if (!seen) client.WaitForFrames(client.Frames().size() + 1, 100ms);
    }
    std::pair<pb::RspReqQryHistoryField, pb::QuoteDetailField> out;
    bool answered = false;
    for (const auto& f : client.Frames()) {
      if (!f.parsed) continue;
      // `answered` becomes true once this id's answer unpacks. The quote kept is the first one of
      // `code` after it.
      if (f.rsp.req_id() == id) answered = f.rsp.data().UnpackTo(&out.first);
      pb::QuoteDetailField q;
      if (answered && f.rsp.method() == m::kRtnQuote && f.rsp.data().UnpackTo(&q) &&
          q.contract_code() == code) {
        out.second = q;
        break;
      }
    }
    return out;
  };
  auto expect_day_of_its_minutes = [](const pb::RspReqQryHistoryField& minutes,
                                      const pb::QuoteDetailField& next, std::uint64_t day) {
    ASSERT_GT(minutes.lines_size(), 0);
    EXPECT_EQ(minutes.lines(0).time_flag(), day);
    double volume = 0;
    for (const auto& bar : minutes.lines()) volume += bar.volume();
    // The day's volume is the sum of its minute volumes, plus the volume of the quote that
    // follows.
    EXPECT_EQ(next.volume(), volume + next.last_vol());
    EXPECT_EQ(next.open(), minutes.lines(0).open());
  };

  {
    SimTestClient client;
    Login(client);
    Subscribe(client, {code});
    server_.SetQuoteRate(50);
    ASSERT_TRUE(server_.WaitForSubscribed(code, kLongWait));
    // Forty seconds of the clock across midnight, a few quotes in each.
    for (int second = 0; second < 40; ++second) {
      ASSERT_TRUE(client.WaitFor(m::kRtnQuote, nullptr, kLongWait, client.Count(m::kRtnQuote) + 2));
      wall_ms_ += 1000;
    }
    // Still the day the connection began in, which is the day before kMidnight.
    const auto [minutes, next] = day_and_next_quote(client, kMidnight - kDay, "held");
    expect_day_of_its_minutes(minutes, next, kMidnight - kDay);
    const auto served = quotes(client);
    ASSERT_GT(served.size(), 80u);
    EXPECT_LT(served.front().time_flag(), kMidnight * 1000);
    EXPECT_GE(served.back().time_flag(), kMidnight * 1000);
    for (std::size_t i = 1; i < served.size(); ++i) {
      ASSERT_GE(served[i].volume(), served[i - 1].volume()) << i;
      ASSERT_EQ(served[i].open(), served[0].open()) << i;
    }
    server_.SetQuoteRate(0);
  }
  // The new day begins only once no connection is left.
  ASSERT_TRUE(server_.WaitForNoConnections(kLongWait));

  // One minute later, the next connection starts in the day that begins at kMidnight.
  wall_ms_ += 60 * 1000;
  SimTestClient client;
  Login(client);
  Subscribe(client, {code});
  server_.SetQuoteRate(50);
  const auto [minutes, next] = day_and_next_quote(client, kMidnight, "new");
  expect_day_of_its_minutes(minutes, next, kMidnight);
  server_.SetQuoteRate(0);
}

// The fixture's server requires a login and the lenient one does not. In both, the wrong password
// is sent first.
TEST_F(SimulatorTest, RequestsWithoutALoginAreRefusedUnlessTheTestAsksForLeniency) {
  quotesim::Options lenient_options = QuietOptions();
  lenient_options.require_login = false;
  QuoteSimulator lenient(lenient_options);
  ASSERT_TRUE(lenient.Start()) << lenient.LastError();
  const struct {
    QuoteSimulator* server;
    int expected_code;
  } cases[] = {{&server_, quotesim::error::kNotLoggedIn}, {&lenient, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected_code);
    SimTestClient client;
    ASSERT_TRUE(client.Connect(c.server->Url()));
    // A failed login leaves the connection logged out.
    pb::ReqLoginField wrong;
    wrong.set_user_name("alice");
    wrong.set_password("wrong");
    ASSERT_TRUE(client.Send(m::kReqLogin, "L", &wrong));
    pb::ReqQryCommodityField query;
    ASSERT_TRUE(client.Send(m::kReqCommodityDetail, "details", &query));
    pb::HeartBeatField hb;
    ASSERT_TRUE(client.Send(m::kReqHeartbeat, "heart", &hb));

    pb::YbBaseMessage_Rsp rsp;
    // Only the commodity detail depends on the login. The heartbeat is answered with code 0 on
    // both servers.
    ASSERT_TRUE(client.WaitFor(m::kRspCommodityDetail, &rsp));
    EXPECT_EQ(rsp.error_code(), c.expected_code);
    ASSERT_TRUE(client.WaitFor(m::kRspHeartbeat, &rsp));
    EXPECT_EQ(rsp.error_code(), 0);
  }
}

TEST_F(SimulatorTest, HeartbeatMoneyFlowAndLogoutAreAnswered) {
  SimTestClient client;
  Login(client);
  pb::HeartBeatField hb;
  // The heartbeat answer must echo this ref.
  hb.set_ref("nonono");
  ASSERT_TRUE(client.Send(m::kReqHeartbeat, "heart", &hb));
  pb::ReqHisMoneyFlowField flow;
  flow.set_contract_code(server_.MainContractCodes().front());
  flow.set_count(30);
  ASSERT_TRUE(client.Send(m::kReqMoneyFlow, "flow", &flow));
  // A logout with no payload, sent last, whose answer carries no data.
  ASSERT_TRUE(client.Send(m::kReqLogout, "bye", nullptr));

  pb::YbBaseMessage_Rsp rsp;
  ASSERT_TRUE(client.WaitFor(m::kRspHeartbeat, &rsp));
  pb::HeartBeatField echo;
  ASSERT_TRUE(rsp.data().UnpackTo(&echo));
  EXPECT_EQ(echo.ref(), "nonono");
  EXPECT_EQ(rsp.req_id(), "heart");
  ASSERT_TRUE(client.WaitFor(m::kRspMoneyFlow, &rsp));
  pb::RspHisMoneyFlowField entries;
  ASSERT_TRUE(rsp.data().UnpackTo(&entries));
  EXPECT_EQ(entries.data_list_size(), 30);
  ASSERT_TRUE(client.WaitFor(m::kRspLogout, &rsp));
  EXPECT_FALSE(rsp.has_data());
}

TEST_F(SimulatorTest, AnswersCanBeLateMissingOrErroneous) {
  SimTestClient client;
  Login(client);
  // The heartbeat answer is held back for 300 ms, the commodity list is never answered, and the
  // commodity detail is answered with error 77.
  server_.SetAnswerDelay(m::kReqHeartbeat, 300ms);
  server_.SetNoAnswer(m::kReqCommodityList);
  server_.SetAnswerError(m::kReqCommodityDetail, 77, "维护中");
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.Send(m::kReqHeartbeat, "late", nullptr));
  ASSERT_TRUE(client.Send(m::kReqCommodityList, "never", nullptr));
  ASSERT_TRUE(client.Send(m::kReqCommodityDetail, "err", nullptr));

  pb::YbBaseMessage_Rsp rsp;
  // The detail was sent last but is answered first, because the heartbeat answer is held back.
  ASSERT_TRUE(client.WaitFor(m::kRspCommodityDetail, &rsp));
  EXPECT_EQ(rsp.error_code(), 77);
  EXPECT_EQ(rsp.error_message(), "维护中");
  EXPECT_FALSE(rsp.has_data());
  ASSERT_TRUE(client.WaitFor(m::kRspHeartbeat, &rsp));
  EXPECT_GE(std::chrono::steady_clock::now() - sent, 300ms);
  EXPECT_EQ(client.Count(m::kRspCommodityList), 0u);
  // Confirms that the server did receive the list request, so the missing answer is not a lost
  // request.
  EXPECT_TRUE(server_.WaitForReceived(m::kReqCommodityList, 1, kLongWait));
}

TEST_F(SimulatorTest, AnswersCanBeFollowedByUnaskedCopies) {
  SimTestClient client;
  // Set before Login, so the login answer comes once and is then followed by three copies, four in
  // all.
  server_.SetAnswerRepeats(m::kReqLogin, 3);
  Login(client);
  // A heartbeat is answered once: it comes behind every copy.
  ASSERT_TRUE(client.Send(m::kReqHeartbeat, "hb", nullptr));
  pb::YbBaseMessage_Rsp rsp;
  ASSERT_TRUE(client.WaitFor(m::kRspHeartbeat, &rsp));
  EXPECT_EQ(client.Count(m::kRspLogin), 4u);
  ASSERT_TRUE(client.WaitFor(m::kRspLogin, &rsp, kLongWait, 3));
  EXPECT_EQ(rsp.req_id(), "login") << "a copy is the answer as it was";
  EXPECT_EQ(client.Count(m::kRspHeartbeat), 1u);
  // Resets the repeats, so later logins on this server are answered once.
  server_.SetAnswerRepeats(m::kReqLogin, 0);
}

TEST(SimulatorData, ManyCommoditiesHaveDistinctNumbersAndAMainContract) {
  // 1000 commodities with 3 contracts each. The first contract is the main one, and the index
  // counts from 1.
  const auto commodities = QuoteSimulator::ManyCommodities(1000, 3);
  ASSERT_EQ(commodities.size(), 1000u);
  std::set<std::string> numbers;
  for (const auto& c : commodities) {
    numbers.insert(c.commodity_no);
    ASSERT_EQ(c.contracts.size(), 3u);
    EXPECT_EQ(c.contracts[0].flags, 1);
    EXPECT_EQ(c.contracts[1].flags, 0);
  }
  EXPECT_EQ(numbers.size(), 1000u);
  EXPECT_EQ(commodities.front().commodity_no, "G0000000");
  EXPECT_EQ(commodities.back().index, 1000u);
}

TEST_F(SimulatorTest, MalformedFramesArriveAsSuch) {
  SimTestClient client;
  ASSERT_TRUE(client.Connect(server_.Url()));
  // Waits until the server holds the connection, because the Send calls below go only to
  // connections that are already open.
  ASSERT_TRUE(server_.WaitForConnections(1, kLongWait));
  // Each Send call returns the number of connections it reached, which is 1 here.
  EXPECT_EQ(server_.SendText("hello"), 1u);
  EXPECT_EQ(server_.SendGarbage(40), 1u);
  EXPECT_EQ(server_.SendTruncatedQuote(), 1u);
  EXPECT_EQ(server_.SendUnknownMethod(555), 1u);
  quotesim::QuoteFields q;
  q.contract_code = "FO_CU_2503";
  q.last = 74010;
  EXPECT_EQ(server_.PushQuote(q), 1u);
  ASSERT_TRUE(client.WaitForFrames(5));
  const auto frames = client.Frames();
  EXPECT_FALSE(frames[0].binary);
  EXPECT_EQ(frames[0].bytes, "hello");
  EXPECT_FALSE(frames[1].parsed);
  EXPECT_FALSE(frames[2].parsed);
  ASSERT_TRUE(frames[3].parsed);
  EXPECT_EQ(static_cast<int>(frames[3].rsp.method()), 555);
  ASSERT_TRUE(frames[4].parsed);
  pb::QuoteDetailField pushed;
  ASSERT_TRUE(frames[4].rsp.data().UnpackTo(&pushed));
  EXPECT_EQ(pushed.last(), 74010);
  // Only PushQuote counts as a quote. The malformed frames before it do not.
  EXPECT_EQ(server_.GetCounters().quotes_sent, 1u);
}

TEST_F(SimulatorTest, BatchOfQuotesArrivesInOrder) {
  SimTestClient first, second;
  ASSERT_TRUE(first.Connect(server_.Url()));
  ASSERT_TRUE(second.Connect(server_.Url()));
  ASSERT_TRUE(server_.WaitForConnections(2, kLongWait));
  constexpr std::size_t kQuotes = 5000;
  std::vector<quotesim::QuoteFields> batch(kQuotes);
  for (std::size_t i = 0; i < kQuotes; ++i) {
    batch[i].contract_code = "FO_CU_2503";
    // The volume i + 1 marks each quote's position, so the order can be checked on arrival.
    batch[i].volume = static_cast<double>(i + 1);
  }
  EXPECT_EQ(server_.PushQuotes(batch), 2u);
  for (SimTestClient* client : {&first, &second}) {
    ASSERT_TRUE(client->WaitForFrames(kQuotes, kLongWait));
    const auto frames = client->Frames();
    for (std::size_t i = 0; i < kQuotes; ++i) {
      pb::QuoteDetailField q;
      ASSERT_TRUE(frames[i].parsed && frames[i].rsp.data().UnpackTo(&q));
      ASSERT_EQ(q.volume(), static_cast<double>(i + 1));
    }
  }
  // quotes_sent counts each connection separately, so two clients double it.
  EXPECT_EQ(server_.GetCounters().quotes_sent, 2 * kQuotes);
}

// A client that completes the handshake, subscribes and then reads nothing:
// the stream must stop feeding it instead of queueing without end.
TEST(SimulatorStream, StopsFeedingAClientThatDoesNotRead) {
  QuoteSimulator server(LenientOptions());
  ASSERT_TRUE(server.Start()) << server.LastError();
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  socket.open(boost::asio::ip::tcp::v4());
  // A small receive buffer, so the kernel's buffers fill after few quotes.
  socket.set_option(boost::asio::socket_base::receive_buffer_size(4096));
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), server.Port()});
  const std::string handshake =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  boost::asio::write(socket, boost::asio::buffer(handshake));
  boost::asio::streambuf response;
  // Reads only up to the end of the handshake answer, and its content is not checked.
  boost::asio::read_until(socket, response, "\r\n\r\n");
  ASSERT_TRUE(server.WaitForConnections(1, kLongWait));

  pb::YbBaseMessage request;
  request.set_method(pb::REQ_SUBSCRIBE);
  pb::ReqSubscribedField sub;
  sub.add_contract_list(server.MainContractCodes().front());
  request.mutable_data()->PackFrom(sub);
  const std::string payload = request.SerializeAsString();
  // A payload under 126 bytes fits the 7-bit length of a WebSocket frame header.
  ASSERT_LT(payload.size(), 126u);
  // A client frame: FIN + binary, masked with a zero key.
  std::string frame = {'\x82', static_cast<char>(0x80 | payload.size()), 0, 0, 0, 0};
  frame += payload;
  boost::asio::write(socket, boost::asio::buffer(frame));
  ASSERT_TRUE(server.WaitForSubscribed(sub.contract_list(0), kLongWait));

  server.SetQuoteRate(100000);
  // Once the buffers are full the count stands still.
  bool settled = false;
  std::uint64_t previous = 0;
  // Samples every 200 ms, for at most 10 s. The stream counts as settled once fewer than 100
  // quotes are sent between two samples.
  for (int i = 0; i < 50 && !settled; ++i) {
    std::this_thread::sleep_for(200ms);
    const std::uint64_t sent = server.GetCounters().quotes_sent;
    settled = sent > 0 && sent - previous < 100;
    previous = sent;
  }
  server.SetQuoteRate(0);
  EXPECT_TRUE(settled) << previous << " quotes queued and counting";
}

TEST_F(SimulatorTest, StallHoldsAnswersAndQuotesButKeepsTheConnection) {
  SimTestClient client;
  Login(client);
  Subscribe(client, {server_.MainContractCodes().front()});
  server_.SetStalled(true);
  server_.SetQuoteRate(100);
  // Dropped, so that only frames sent after the stall are seen.
  client.ClearFrames();
  ASSERT_TRUE(client.Send(m::kReqHeartbeat, "h", nullptr));
  ASSERT_TRUE(server_.WaitForReceived(m::kReqHeartbeat, 1, kLongWait));
  // Negative check: room for an answer or a quote that must not come; a
  // stalled server marks nothing.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(client.Frames().empty());
  // The stall keeps the connection open; it only holds back what would be sent.
  EXPECT_EQ(server_.GetCounters().connections_open, 1u);
  server_.SetStalled(false);
  // Once released, the held-back stream reaches the client.
  EXPECT_TRUE(client.WaitFor(m::kRtnQuote, nullptr));
}

TEST_F(SimulatorTest, ConnectionsEndWithOrWithoutACloseFrame) {
  {
    SimTestClient client;
    ASSERT_TRUE(client.Connect(server_.Url()));
    ASSERT_TRUE(server_.WaitForConnections(1, kLongWait));
    // A close frame with code 4000, which the client must see.
    server_.CloseAll(4000, "closing");
    int code = 0;
    ASSERT_TRUE(client.WaitClosed(&code));
    EXPECT_EQ(code, 4000);
  }
  for (bool reset : {false, true}) {
    ASSERT_TRUE(server_.WaitForNoConnections(kLongWait));  // the previous one is gone
    SimTestClient client;
    ASSERT_TRUE(client.Connect(server_.Url()));
    // Counts every connection accepted so far. One came before, so this makes 2 and then 3.
    ASSERT_TRUE(server_.WaitForConnections(reset ? 3 : 2, kLongWait));
    // Ends each connection without a close frame, both with and without `reset`. The client then
    // reports abnormal_close.
    server_.DropAll(reset);
    int code = 0;
    ASSERT_TRUE(client.WaitClosed(&code));
    EXPECT_NE(code, 4000);
    EXPECT_EQ(code, websocketpp::close::status::abnormal_close) << "no close frame expected";
  }
}

TEST_F(SimulatorTest, RecordsHowEachClientConnectedAndLeft) {
  {
    SimTestClient polite;
    ASSERT_TRUE(polite.Connect(server_.Url() + "/quotes"));
    // Closes with code 1000, which the server records as the client's close code.
    polite.Close(1000);
    ASSERT_TRUE(polite.WaitClosed(nullptr));
  }
  {
    SimTestClient abrupt;  // its destructor drops the TCP connection
    ASSERT_TRUE(abrupt.Connect(server_.Url()));
    ASSERT_TRUE(server_.WaitForConnections(2, kLongWait));
  }
  ASSERT_TRUE(server_.WaitForNoConnections(kLongWait));
  // The connections are listed in the order they were accepted, including those already closed.
  const auto connections = server_.Connections();
  ASSERT_EQ(connections.size(), 2u);
  EXPECT_EQ(connections[0].resource, "/quotes");
  EXPECT_EQ(connections[0].client_close_code, 1000);
  EXPECT_EQ(connections[1].resource, "/");
  EXPECT_EQ(connections[1].client_close_code, websocketpp::close::status::abnormal_close);
  EXPECT_NE(connections[1].user_agent.find("WebSocket++"), std::string::npos);
  EXPECT_NE(connections[1].handshake.find("Upgrade: websocket"), std::string::npos);
  EXPECT_FALSE(connections[1].open);
}

TEST_F(SimulatorTest, RefusesConnectionsUntilListeningAgain) {
  const auto port = server_.Port();
  // The port stays reserved for ResumeListening, which must bind the same one again.
  server_.StopListening();
  {
    SimTestClient client;
    EXPECT_FALSE(client.Connect(server_.Url()));
  }
  ASSERT_TRUE(server_.ResumeListening());
  EXPECT_EQ(server_.Port(), port);
  {
    SimTestClient client;
    EXPECT_TRUE(client.Connect(server_.Url()));
  }
  // A held handshake neither opens nor fails until the server lets go.
  ASSERT_TRUE(server_.SetHandshakeStall(true));
  {
    SimTestClient held;
    // With the handshake held, Connect times out after 300 ms. Failed(0ms) being false shows the
    // attempt has not failed yet either.
    EXPECT_FALSE(held.Connect(server_.Url(), 300ms));
    EXPECT_FALSE(held.Failed(0ms));
    EXPECT_EQ(server_.GetCounters().handshakes_held, 1u);
    ASSERT_TRUE(server_.SetHandshakeStall(false));
    // Releasing the stall makes the held handshake fail; it does not open.
    EXPECT_TRUE(held.Failed());
  }
  // While this is set, a handshake is refused outright, so Connect fails.
  server_.SetRejectHandshake(true);
  SimTestClient rejected;
  EXPECT_FALSE(rejected.Connect(server_.Url()));
  EXPECT_TRUE(rejected.Failed());
  server_.SetRejectHandshake(false);
  SimTestClient accepted;
  EXPECT_TRUE(accepted.Connect(server_.Url()));
}

TEST(SimulatorLifecycle, StopWithAConnectedClientAndRestartOnTheSamePort) {
  quotesim::Options o = LenientOptions();
  o.quote_rate = 50;
  QuoteSimulator server(o);
  ASSERT_TRUE(server.Start());
  const auto port = server.Port();
  SimTestClient client;
  ASSERT_TRUE(client.Connect(server.Url()));
  pb::ReqSubscribedField req;
  req.add_contract_list(server.MainContractCodes().front());
  ASSERT_TRUE(client.Send(m::kReqSubscribe, "", &req));
  ASSERT_TRUE(client.WaitFor(m::kRtnQuote, nullptr));
  // The connection is dropped, not closed: Stop does not wait for the
  // client's part of a closing handshake.
  auto stopping = std::async(std::launch::async, [&server] { server.Stop(); });
  ASSERT_EQ(stopping.wait_for(kLongWait), std::future_status::ready) << "Stop hangs on the connected client";
  int closeCode = 0;
  EXPECT_TRUE(client.WaitClosed(&closeCode));
  // 1006 is the abnormal-close code.
  EXPECT_EQ(closeCode, 1006) << "no close frame";
  EXPECT_FALSE(server.Running());
  // A stopped server has no connections, so a send reaches none.
  EXPECT_EQ(server.SendText("x"), 0u);
  ASSERT_TRUE(server.Start()) << server.LastError();
  EXPECT_EQ(server.Port(), port);
  SimTestClient again;
  EXPECT_TRUE(again.Connect(server.Url()));
  // The destructor stops the server with `again` still connected.
}

}  // namespace

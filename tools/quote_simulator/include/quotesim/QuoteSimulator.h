// Quote simulator: an in-process WebSocket quote server on loopback that
// speaks the quote protocol (binary frames holding yb.pb.zentrel2 envelopes)
// and misbehaves on demand, for tests, benchmarks and the demo.
//
// The library carries its own private copy of the schema and of the
// Protocol Buffers runtime. Nothing schema-typed crosses this header: what
// the server received is exposed as method number, req_id, type URL and the
// serialized payload bytes, and what a test wants pushed is given either as
// plain fields or as serialized bytes that the test built with its own copy
// of the schema.
//
// Threads: each server runs one I/O thread (started by Start, joined by Stop
// and by the destructor). Every public member function may be called from any
// thread; from inside an answer override (which runs on the I/O thread) only
// the pushes, the settings and the readers, never Start, Stop or a wait.
// Every wait is bounded by the time-out the caller passes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define QUOTESIM_API __attribute__((visibility("default")))

namespace quotesim {

// Method numbers of the envelopes, as on the wire.
namespace method {
constexpr int kUnknown = 0;
constexpr int kReqLogin = 1;
constexpr int kRspLogin = 2;
constexpr int kReqLogout = 3;
constexpr int kRspLogout = 4;
constexpr int kReqCommodityList = 5;
constexpr int kRspCommodityList = 6;
constexpr int kReqHistory = 7;
constexpr int kRspHistory = 8;
constexpr int kReqSubscribe = 9;
constexpr int kRspSubscribe = 10;
constexpr int kReqUnsubscribe = 11;
constexpr int kRspUnsubscribe = 12;
constexpr int kReqSubscribeDepth = 13;
constexpr int kRspSubscribeDepth = 14;
constexpr int kReqUnsubscribeDepth = 15;
constexpr int kRspUnsubscribeDepth = 16;
constexpr int kReqCommodityDetail = 17;
constexpr int kRspCommodityDetail = 18;
constexpr int kReqMoneyFlow = 19;
constexpr int kRspMoneyFlow = 20;
constexpr int kRtnQuote = 99;
constexpr int kRtnDepth = 100;
constexpr int kRtnTicker = 101;
constexpr int kRtnCommodity = 102;
constexpr int kReqHeartbeat = 999;
constexpr int kRspHeartbeat = 1000;
}  // namespace method

// Error codes the simulator puts into answers.
namespace error {
constexpr int kBadCredentials = 1001;  // "用户名或密码错误"
constexpr int kNotLoggedIn = 1002;     // "未登录" (unless Options::require_login is off)
constexpr int kBadRequest = 1003;      // payload missing or of another type
}  // namespace error

// Length in seconds of the bars the simulator serves for `period` (an
// EnumKLineType value); period 0 (the time-sharing view) is served with
// one-minute bars. 0 for a period the schema does not list.
QUOTESIM_API std::uint64_t PeriodSeconds(int period);

// The standard type-URL prefix of packed payloads.
constexpr const char* kTypeUrlPrefix = "type.googleapis.com/";

// One frame as the server received it, in arrival order.
struct ReceivedRequest {
  std::uint64_t connection_id = 0;  // 1, 2, ... per accepted connection of this server
  bool binary = true;               // false: a text frame
  bool parsed = false;              // the frame parsed as a request envelope
  int method = 0;
  std::string req_id;
  bool has_data = false;         // the envelope carried a data field
  std::string type_url;          // data.type_url ("" without data)
  std::string payload;           // data.value: the request message's own encoding
  std::string raw;               // the whole frame as received
  std::int64_t received_ms = 0;  // steady-clock milliseconds at receipt
};

// A quote push in plain fields (every field of QuoteDetailField).
struct QuoteFields {
  std::string contract_code;
  std::uint64_t time_flag = 0;  // milliseconds since 1970-01-01 UTC
  double pre_settle = 0, pre_closing = 0, last = 0, open = 0, low = 0, high = 0;
  double last_vol = 0, volume = 0, position = 0;
  double ask_price = 0, ask_vol = 0, bid_price = 0, bid_vol = 0;
  std::string src_type;
  std::uint64_t gw_recv_time = 0, gw_send_time = 0, front_recv_time = 0;
  double turnover = 0, turnover_rate = 0;
};

struct DepthFields {
  std::string contract_code;
  std::uint64_t time_flag = 0;
  std::uint32_t level = 0;
  double ask_price = 0, ask_vol = 0, bid_price = 0, bid_vol = 0;
};

struct TickerFields {
  std::string contract_code;
  std::uint64_t time_flag = 0;
  int dir = 0;  // 0 unknown, 1 ask, 2 bid
  double price = 0, volume = 0, turnover = 0, buy_vol = 0, sell_vol = 0;
  double money_in = 0, money_out = 0, money_inflow = 0;
};

struct BarFields {
  std::uint64_t time_flag = 0;  // seconds since 1970-01-01 UTC (bar start)
  double close = 0, open = 0, low = 0, high = 0, volume = 0;
};

struct ContractDefinition {
  std::string contract_no;
  int flags = 0;  // 1 marks the main contract
};

struct TradingSegment {
  int date_flag = 1;       // 0 previous day, 1 current day, 2 next day
  std::string begin_time;  // "HH:MM:SS"
  int trading_state = 3;   // 3 trading, 5 closed
  std::uint32_t bucket_id = 0;
};

struct CommodityDefinition {
  std::uint32_t index = 0;
  int security_type = 1;  // 1 = FO
  std::string exchange_no, exchange_name;
  std::string commodity_no, commodity_name;  // names in UTF-8
  std::string currency_no;
  int category = 0, region = 0;
  std::uint32_t dot_size = 0;
  double mini_ticker_size = 1;
  double contract_size = 1;
  double base_price = 100;  // centre of the random walk and of the history bars
  std::vector<ContractDefinition> contracts;
  std::vector<TradingSegment> segments;  // boundaries in pairs: begin, end, begin, end...
};

struct Options {
  std::string host = "127.0.0.1";  // loopback only
  std::uint16_t port = 0;          // 0: an ephemeral port, read back with Port()
  std::string user = "demo";
  std::string password = "demo";
  // Quotes per second per subscribed contract of the random-walk stream;
  // 0 switches the stream off (pushes on demand still work).
  double quote_rate = 10;
  std::uint64_t seed = 1;  // the random walk and the bars depend only on it
  // Empty: the built-in data set (DefaultCommodities()).
  std::vector<CommodityDefinition> commodities;
  // Every request but login, logout and heartbeat is answered with
  // error::kNotLoggedIn until the connection has logged in, as a real server
  // does. Tests that send requests without a login switch it off.
  bool require_login = true;
  // Largest number of bars or money-flow entries one answer carries.
  std::size_t max_history = 5000;
  // The wall clock of the market data (quotes' times, the history's end),
  // milliseconds since the epoch; empty: the system's. Tests move it across
  // midnight.
  std::function<std::int64_t()> clock_ms;
};

// One accepted connection, as the opening handshake and the end showed it.
struct ConnectionInfo {
  std::uint64_t id = 0;    // as in ReceivedRequest::connection_id
  std::string resource;    // the requested path, "/" for a bare address
  std::string user_agent;  // the User-Agent header of the handshake
  std::string handshake;   // the whole HTTP request of the handshake
  bool open = true;
  // After the end: the close code the client sent in its close frame, or
  // 1006 (abnormal) when the TCP connection ended without one.
  int client_close_code = 0;
};

struct Counters {
  std::uint64_t connections_accepted = 0;  // handshakes completed
  std::uint64_t connections_open = 0;
  std::uint64_t frames_received = 0;
  std::uint64_t frames_sent = 0;
  // Quote pushes handed to connections, stream and on demand. The stream
  // skips a connection while its earlier frames are still unwritten.
  std::uint64_t quotes_sent = 0;
  std::uint64_t handshakes_held = 0;  // connections taken while SetHandshakeStall(true)
};

// A frame the server sends as is (see SetAnswerOverride and SendFrame).
struct Frame {
  bool binary = true;
  std::string bytes;
};

// An answer or push envelope in plain fields; `payload` is the serialized
// message, packed into data with `type_name` (the full message name, e.g.
// "yb.pb.zentrel2.RspLoginField") unless has_data is false.
struct Envelope {
  int method = 0;
  std::string req_id;
  int error_code = 0;
  std::string error_message;
  std::int64_t ts = 0;  // 0: the server's clock in milliseconds
  bool has_data = true;
  std::string type_name;
  std::string payload;
};

class QUOTESIM_API QuoteSimulator {
 public:
  explicit QuoteSimulator(Options options = Options());
  ~QuoteSimulator();  // Stop(); safe with clients still connected
  QuoteSimulator(const QuoteSimulator&) = delete;
  QuoteSimulator& operator=(const QuoteSimulator&) = delete;

  // Binds host:port and starts the I/O thread. False (and the reason in
  // LastError()) when the address cannot be bound or the server runs already.
  bool Start();
  // Drops every connection without a close frame, stops listening and joins
  // the I/O thread. Idempotent. Afterwards Start() may be called again; it
  // listens on the port it had before (so clients can reconnect to it).
  void Stop();
  bool Running() const;
  std::uint16_t Port() const;
  std::string Url() const;  // "ws://127.0.0.1:<port>"
  std::string LastError() const;

  // ---- data -------------------------------------------------------------
  static std::vector<CommodityDefinition> DefaultCommodities();
  std::vector<CommodityDefinition> Commodities() const;
  // Codes as on the wire: "FO_CU_2503" (security type name, commodity, contract).
  std::vector<std::string> MainContractCodes() const;
  std::vector<std::string> AllContractCodes() const;
  // Codes currently subscribed by any open connection, sorted.
  std::vector<std::string> SubscribedCodes() const;
  // The bars the server answers for code/period (period as EnumKLineType;
  // 0 is served with 60-second bars) whose start lies in [begin, end]
  // (seconds), oldest first; the same function answers history requests.
  // The bar that holds the present closes at the price the contract's next
  // live quote will carry, so history and live quotes join without a step;
  // no bar after it is served.
  std::vector<BarFields> Bars(const std::string& code, int period, std::uint64_t begin_s,
                              std::uint64_t end_s) const;
  // The newest `count` bars up to and including the bar that holds end_s.
  std::vector<BarFields> LatestBars(const std::string& code, int period, std::uint64_t count,
                                    std::uint64_t end_s) const;

  // ---- what the server received -------------------------------------------
  std::vector<ReceivedRequest> Received() const;
  std::vector<ReceivedRequest> ReceivedWithMethod(int method) const;
  std::size_t ReceivedCount() const;
  std::size_t ReceivedCount(int method) const;
  void ClearReceived();
  // Wait until at least `count` frames (of `method`) have been received.
  bool WaitForReceived(std::size_t count, std::chrono::milliseconds timeout) const;
  bool WaitForReceived(int method, std::size_t count, std::chrono::milliseconds timeout) const;
  // Wait until `count` connections in all have completed the handshake.
  bool WaitForConnections(std::size_t count, std::chrono::milliseconds timeout) const;
  // Wait until no connection is open (e.g. after the client dropped it).
  bool WaitForNoConnections(std::chrono::milliseconds timeout) const;
  // Wait until the subscribed codes of all connections include `code`.
  bool WaitForSubscribed(const std::string& code, std::chrono::milliseconds timeout) const;
  Counters GetCounters() const;
  // Every connection this server accepted, oldest first.
  std::vector<ConnectionInfo> Connections() const;

  // ---- pushes on demand (to every open connection) ------------------------
  // Each returns the number of connections the frame was queued to; the frame
  // is queued on the I/O thread before the call returns, so frames of
  // consecutive calls leave in call order.
  std::size_t SendFrame(const Frame& frame);
  std::size_t SendEnvelope(const Envelope& envelope);
  // method + serialized payload of the named message type.
  std::size_t Push(int method, const std::string& type_name, const std::string& payload,
                   const std::string& req_id = std::string());
  std::size_t PushQuote(const QuoteFields& quote);
  // Many quotes in one call: each its own frame, in vector order.
  std::size_t PushQuotes(const std::vector<QuoteFields>& quotes);
  // Many frames in one call, in vector order.
  std::size_t SendFrames(const std::vector<Frame>& frames);
  std::size_t PushDepth(const DepthFields& depth);
  std::size_t PushTicker(const TickerFields& ticker);
  std::size_t PushCommodity(const CommodityDefinition& commodity);
  // Misbehaving frames.
  std::size_t SendUnknownMethod(int method_number = 555);
  std::size_t SendText(const std::string& text = "not a binary frame");
  std::size_t SendGarbage(std::size_t bytes = 64);  // random bytes (not a valid envelope)
  std::size_t SendTruncatedQuote();                 // a quote push cut in the middle

  // ---- behaviour ------------------------------------------------------------
  void SetCredentials(const std::string& user, const std::string& password);
  // Reject every login (whatever the credentials) with this code and text.
  // Code 0 returns to checking the credentials.
  void SetRejectLogin(int error_code, const std::string& error_message = "用户名或密码错误");
  // Answer requests of `request_method` after `delay` (0: at once).
  void SetAnswerDelay(int request_method, std::chrono::milliseconds delay);
  // Never answer requests of `request_method` (still recorded).
  void SetNoAnswer(int request_method, bool never = true);
  // Answer requests of `request_method` with this error and no data.
  // Code 0 returns to normal answers.
  void SetAnswerError(int request_method, int error_code, const std::string& error_message);
  // Replace the answer to `request_method`: the frames returned are sent in
  // place of the normal answer (delays, stall and SetNoAnswer still apply).
  // An empty function restores the normal answer. Runs on the I/O thread.
  using AnswerOverride = std::function<std::vector<Frame>(const ReceivedRequest&)>;
  void SetAnswerOverride(int request_method, AnswerOverride override_answer);
  // Subscription answers: codes listed here are refused (fail_list with
  // this reason) or left out of both lists; unknown codes are refused with
  // "合约不存在". An empty list clears the setting.
  void SetRefusedCodes(const std::vector<std::string>& codes, const std::string& reason = "无订阅权限");
  void SetIgnoredCodes(const std::vector<std::string>& codes);
  void SetQuoteRate(double quotes_per_second_per_contract);
  // Stop answering and pushing (requests are still received and recorded;
  // the connection stays open). Answers that fall due while stalled are dropped.
  void SetStalled(bool stalled);
  // Drop each connection at the TCP level, without a close frame, `delay`
  // after its successful login was answered (a server whose connections
  // keep dropping); 0 switches it off for logins from then on.
  void SetDropAfterLogin(std::chrono::milliseconds delay);
  // Close every open connection with a close frame.
  void CloseAll(int close_code = 1000, const std::string& reason = "bye");
  // Drop every open connection at the TCP level, without a close frame
  // (reset=true: an RST instead of an orderly FIN).
  void DropAll(bool reset = false);
  // Refuse new connections (stop listening; open connections carry on) and
  // listen again on the same port.
  void StopListening();
  bool ResumeListening();
  // Reject the opening handshake of new connections (HTTP 403).
  void SetRejectHandshake(bool reject);
  // Accept new TCP connections but never answer their opening handshake,
  // so a client stays connecting until its own time-out; open WebSocket
  // connections carry on. false closes the held connections and serves
  // normally again on the same port. False when the port cannot be taken.
  bool SetHandshakeStall(bool stall);

  // ---- hostile modes: answers nobody asked for, and very large answers ----
  // Every answer to a request of `request_method` (the normal one, an
  // error or an override) is followed at once by `extra_copies` copies of
  // itself that no request asked for; 0 switches it off.
  void SetAnswerRepeats(int request_method, std::size_t extra_copies);

  // ---- floods and unasked answers (the desktop program's hostile cases) ----
  // A quote flood: `quotes_per_second` quote pushes in all to every logged-in
  // connection, whatever it subscribed, the codes taken in turn. One
  // subscribed code floods one contract; codes the market does not hold
  // flood the client's look-up. Each code's quotes rise in volume and time,
  // so a client's repeat filter lets every one through. A connection whose
  // earlier frames are still unwritten is skipped (its share is dropped, not
  // queued). Runs beside the normal stream; a rate of 0 or no codes stops it.
  void SetQuoteFlood(const std::vector<std::string>& codes, double quotes_per_second);
  // Sends `count` commodity-details answers that nobody asked for (req_id
  // empty), each listing `commodities`, to every open connection; returns
  // the number of connections reached.
  std::size_t PushUnaskedDetails(const std::vector<CommodityDefinition>& commodities, std::size_t count);
  // A market of `contracts` contracts in all, `per_commodity` to a
  // commodity (the last one takes the rest), the first contract of each
  // commodity its main contract: with about 2,000,000 contracts its details
  // answer comes near the quote API's frame limit.
  static std::vector<CommodityDefinition> LargeMarket(std::size_t contracts, std::size_t per_commodity);

  // ---- encoders for tests that build frames themselves --------------------
  static std::string EncodeEnvelope(const Envelope& envelope);  // YbBaseMessage.Rsp bytes
  static std::string EncodeQuote(const QuoteFields& quote);     // QuoteDetailField bytes
  static std::string EncodeQuotePush(const QuoteFields& quote, std::int64_t ts = 0);
  static std::string EncodeHistoryAnswer(const std::string& code, int period,
                                         const std::vector<BarFields>& bars);
  static std::string EncodeCommodityDetails(const std::vector<CommodityDefinition>& commodities);
  // fail: pairs of (code, reason).
  static std::string EncodeSubscribeAnswer(const std::vector<std::string>& succ,
                                           const std::vector<std::pair<std::string, std::string>>& fail);
  static std::string EncodeLoginAnswer(const std::string& user, const std::string& password);
  static std::string EncodeHeartbeat(const std::string& ref);
  // A data set of `count` commodities for very large details and
  // subscription answers: commodity numbers "G0000000", "G0000001", ...,
  // each with `contracts_per_commodity` contracts ("2501", "2502", ...; the
  // first is the main contract), indexes 1, 2, ... and no trading segments.
  static std::vector<CommodityDefinition> ManyCommodities(std::size_t count,
                                                          std::size_t contracts_per_commodity = 1);
  // The contract code of a commodity's contract ("" contract_no: "FO_CU").
  static std::string ContractCode(int security_type, const std::string& commodity_no,
                                  const std::string& contract_no);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quotesim

/*
 * Turns the simulator's plain records into the schema's generated messages, and builds the
 * response envelopes that go on the wire. The static_asserts fail the build if a method number in
 * the header stops matching the schema's enum. Each Fill function copies one record into a message
 * that the caller already holds, casting plain integers to the schema's enum types along the way.
 * FillCommodity also appends the contract and trading-segment lists. The two Serialize functions
 * wrap a payload in YbBaseMessage_Rsp: SerializeEnvelope takes bytes that are already encoded, and
 * SerializeAnswer packs a live message. Both stamp the time from NowMs when no time is given.
 */
#include "WireCodec.h"

#include <chrono>

namespace quotesim {

// The header's method numbers keep the schema out of its users; they are the
// schema's own values.
static_assert(method::kUnknown == pb::UNKOWN_METHOD);
static_assert(method::kReqLogin == pb::REQ_LOGIN);
static_assert(method::kRspLogin == pb::ON_RSP_LOGIN);
static_assert(method::kReqLogout == pb::REQ_LOGOUT);
static_assert(method::kRspLogout == pb::ON_RSP_LOGOUT);
static_assert(method::kReqCommodityList == pb::REQ_COMMODITY_LIST);
static_assert(method::kRspCommodityList == pb::ON_RSP_COMMODITY_LIST);
static_assert(method::kReqHistory == pb::REQ_HISTORY_DATA);
static_assert(method::kRspHistory == pb::ON_RSP_HISTORY_DATA);
static_assert(method::kReqSubscribe == pb::REQ_SUBSCRIBE);
static_assert(method::kRspSubscribe == pb::ON_RSP_SUBSCRIBE);
static_assert(method::kReqUnsubscribe == pb::REQ_UNSUBSCRIBE);
static_assert(method::kRspUnsubscribe == pb::ON_RSP_UNSUBSCRIBE);
static_assert(method::kReqSubscribeDepth == pb::REQ_SUBSCRIBE_DEPTH);
static_assert(method::kRspSubscribeDepth == pb::ON_RSP_SUBSCRIBE_DEPTH);
static_assert(method::kReqUnsubscribeDepth == pb::REQ_UNSUBSCRIBE_DEPTH);
static_assert(method::kRspUnsubscribeDepth == pb::ON_RSP_UNSUBSCRIBE_DEPTH);
static_assert(method::kReqCommodityDetail == pb::REQ_COMMODITY_DETAIL);
static_assert(method::kRspCommodityDetail == pb::ON_RSP_COMMODITY_DETAIL);
static_assert(method::kReqMoneyFlow == pb::REQ_HSIMONEY_INFLOW);
static_assert(method::kRspMoneyFlow == pb::ON_RSP_HSIMONEY_INFLOW);
static_assert(method::kRtnQuote == pb::ON_RTN_QUOTE);
static_assert(method::kRtnDepth == pb::ON_RTN_DEPTH);
static_assert(method::kRtnTicker == pb::ON_RTN_TICKER);
static_assert(method::kRtnCommodity == pb::ON_RTN_COMM);
static_assert(method::kReqHeartbeat == pb::REQ_HEARTBEAT);
static_assert(method::kRspHeartbeat == pb::ON_RSP_HEARTBEAT);

// The time comes from system_clock, so it is wall-clock time since the epoch, cut down to whole
// milliseconds. It follows any change made to the system clock and is not steady.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Copies field for field, with no conversion or checking. The caller owns `out`, which must not be
// null. Any fields of `out` that are not set here keep the values they already had.
void FillQuote(const QuoteFields& in, pb::QuoteDetailField* out) {
  out->set_contract_code(in.contract_code);
  out->set_time_flag(in.time_flag);
  out->set_pre_settle(in.pre_settle);
  out->set_pre_closing(in.pre_closing);
  out->set_last(in.last);
  out->set_open(in.open);
  out->set_low(in.low);
  out->set_high(in.high);
  out->set_last_vol(in.last_vol);
  out->set_volume(in.volume);
  out->set_position(in.position);
  out->set_ask_price(in.ask_price);
  out->set_ask_vol(in.ask_vol);
  out->set_bid_price(in.bid_price);
  out->set_bid_vol(in.bid_vol);
  out->set_src_type(in.src_type);
  out->set_gw_recv_time(in.gw_recv_time);
  out->set_gw_send_time(in.gw_send_time);
  out->set_front_recv_time(in.front_recv_time);
  out->set_turnover(in.turnover);
  out->set_turnover_rate(in.turnover_rate);
}

// Same one-to-one copy as FillQuote, for a single depth level. `level` says which level it is.
void FillDepth(const DepthFields& in, pb::DepthQuoteField* out) {
  out->set_contract_code(in.contract_code);
  out->set_time_flag(in.time_flag);
  out->set_level(in.level);
  out->set_ask_price(in.ask_price);
  out->set_ask_vol(in.ask_vol);
  out->set_bid_price(in.bid_price);
  out->set_bid_vol(in.bid_vol);
}

void FillTicker(const TickerFields& in, pb::TickerField* out) {
  out->set_contract_code(in.contract_code);
  out->set_time_flag(in.time_flag);
  // The direction is cast to the schema enum without any range check, so the integer reaches the
  // wire unchanged.
  out->set_dir(static_cast<pb::EnumTickerDirection>(in.dir));
  out->set_price(in.price);
  out->set_volume(in.volume);
  out->set_turnover(in.turnover);
  out->set_buy_vol(in.buy_vol);
  out->set_sell_vol(in.sell_vol);
  out->set_money_in(in.money_in);
  out->set_money_out(in.money_out);
  out->set_money_inflow(in.money_inflow);
}

// A bar carries no contract code. The contract is named on the history answer that holds the bars.
void FillBar(const BarFields& in, pb::KlineDataField* out) {
  out->set_time_flag(in.time_flag);
  out->set_close(in.close);
  out->set_open(in.open);
  out->set_low(in.low);
  out->set_high(in.high);
  out->set_volume(in.volume);
}

void FillCommodity(const CommodityDefinition& in, pb::CommodityField* out) {
  out->set_index(in.index);
  out->set_security_type(static_cast<pb::EnumSecurityType>(in.security_type));
  out->set_exchange_no(in.exchange_no);
  out->set_exchange_name(in.exchange_name);
  out->set_commodity_no(in.commodity_no);
  out->set_commodity_name(in.commodity_name);
  out->set_currency_no(in.currency_no);
  out->set_category(static_cast<pb::EnumCategorys>(in.category));
  out->set_region(static_cast<pb::EnumRegions>(in.region));
  out->set_dot_size(in.dot_size);
  out->set_mini_ticker_size(in.mini_ticker_size);
  out->set_contract_size(in.contract_size);
  // The contracts are appended in the order of `in.contracts`, and each keeps its flags, so the
  // main contract (flags 1) stays where it was. Because add_ appends, filling the same `out` twice
  // would list every contract twice.
  for (const ContractDefinition& c : in.contracts) {
    auto* item = out->add_contract_no_list();
    item->set_contract_no(c.contract_no);
    item->set_flags(c.flags);
  }
  // The segments keep their order. Readers take them in begin/end pairs, so reordering them would
  // pair the wrong times.
  for (const TradingSegment& s : in.segments) {
    auto* seg = out->add_tradingtime_seg();
    seg->set_date_flag(static_cast<pb::CommodityField_EnumDateFlag>(s.date_flag));
    seg->set_begin_time(s.begin_time);
    seg->set_trading_state(static_cast<pb::CommodityField_EnumTradetimeStatus>(s.trading_state));
    seg->set_bucket_id(s.bucket_id);
  }
}

void FillSimpleCommodity(const CommodityDefinition& in, pb::SimpleCommodityField* out) {
  out->set_security_type(static_cast<pb::EnumSecurityType>(in.security_type));
  out->set_exchange_no(in.exchange_no);
  out->set_commodity_no(in.commodity_no);
  out->set_commodity_name(in.commodity_name);
  out->set_currency_no(in.currency_no);
  out->set_contract_size(in.contract_size);
  out->set_mini_ticker_size(in.mini_ticker_size);
  out->set_dot_size(in.dot_size);
  for (const ContractDefinition& c : in.contracts) {
    // The first contract with flags 1 becomes the main contract, and any later ones are ignored.
    // If no contract has flags 1, main_contract_no is left unset.
    if (c.flags == 1) {
      out->set_main_contract_no(c.contract_no);
      break;
    }
  }
}

// The payload is copied into the Any as bytes that are already encoded. The type URL is
// kTypeUrlPrefix followed by type_name. Nothing checks that the payload really is of that type.
std::string SerializeEnvelope(const Envelope& envelope) {
  pb::YbBaseMessage_Rsp rsp;
  rsp.set_method(static_cast<pb::EnumMethods>(envelope.method));
  rsp.set_req_id(envelope.req_id);
  rsp.set_error_code(envelope.error_code);
  rsp.set_error_message(envelope.error_message);
  // A ts of 0 cannot be sent, because it means "now". For example, ts 1500 goes out as 1500, while
  // ts 0 goes out as the current NowMs().
  rsp.set_ts(envelope.ts != 0 ? envelope.ts : NowMs());
  // When has_data is false, the data field is never touched, so a receiver's has_data() reports
  // false.
  if (envelope.has_data) {
    auto* any = rsp.mutable_data();
    any->set_type_url(std::string(kTypeUrlPrefix) + envelope.type_name);
    any->set_value(envelope.payload);
  }
  return rsp.SerializeAsString();
}

// Unlike SerializeEnvelope, this always stamps the current time.
std::string SerializeAnswer(int method, const std::string& req_id, int error_code,
                            const std::string& error_message, const google::protobuf::Message* message) {
  pb::YbBaseMessage_Rsp rsp;
  rsp.set_method(static_cast<pb::EnumMethods>(method));
  rsp.set_req_id(req_id);
  rsp.set_error_code(error_code);
  rsp.set_error_message(error_message);
  rsp.set_ts(NowMs());
  // PackFrom takes the type URL from the message's own descriptor. A null message leaves data
  // unset, and the tests rely on that for error answers, where has_data() must be false.
  if (message != nullptr) rsp.mutable_data()->PackFrom(*message);
  return rsp.SerializeAsString();
}

}  // namespace quotesim

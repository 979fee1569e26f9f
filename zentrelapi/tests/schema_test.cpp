// The wire schema as the quote server and the other modules expect it:
// names, numbers, types and order of every field and enum value, and the
// encoding rules the clients rely on.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>

#include <map>
#include <string>
#include <vector>

#include "RequestEnvelope.h"
#include "yb.pb.zentrel2.pb.h"

namespace pb = yb::pb::zentrel2;
using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;

namespace {

// "name:number:type" per field, type being the scalar type name or the
// full name of the message or enum, prefixed with "repeated " for lists.
std::string Signature(const Descriptor* message) {
  // Fields are visited in declaration order, so moving a field changes the string even if its
  // number stays the same; HeartBeatField, for example, gives "ref:1:string".
  std::string out;
  for (int i = 0; i < message->field_count(); ++i) {
    const FieldDescriptor* field = message->field(i);
    if (!out.empty()) out += "; ";
    out += field->name() + ":" + std::to_string(field->number()) + ":";
    if (field->is_repeated()) out += "repeated ";
    // Messages and enums are named by their full name, so a nested type and a top-level type with
    // the same short name differ. Scalars use the protobuf type name, such as "double" or
    // "uint64".
    if (field->type() == FieldDescriptor::TYPE_MESSAGE)
      out += field->message_type()->full_name();
    else if (field->type() == FieldDescriptor::TYPE_ENUM)
      out += field->enum_type()->full_name();
    else
      out += field->type_name();
  }
  return out;
}

std::string Values(const EnumDescriptor* e) {
  // Values appear in declaration order, joined by commas; CommodityField's first nested enum gives
  // "DATE_PRE=0,DATE_CUR=1,DATE_NEXT=2".
  std::string out;
  for (int i = 0; i < e->value_count(); ++i) {
    if (!out.empty()) out += ",";
    out += e->value(i)->name() + "=" + std::to_string(e->value(i)->number());
  }
  return out;
}

// Any generated message leads to the file descriptor; YbBaseMessage is just a fixed entry point.
const FileDescriptor* File() { return pb::YbBaseMessage::descriptor()->file(); }

}  // namespace

TEST(Schema, FileHeader) {
  const FileDescriptor* file = File();
  EXPECT_EQ(file->name(), "yb.pb.zentrel2.proto");
  EXPECT_EQ(file->package(), "yb.pb.zentrel2");
  // proto3 is what makes the later tests hold: scalars at their default are not written, and
  // repeated scalars are packed by default.
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  ASSERT_EQ(file->dependency_count(), 1);
  // The only import is any.proto, which the data fields of the envelope and of its Rsp use.
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/any.proto");
  EXPECT_EQ(file->service_count(), 0);
  EXPECT_EQ(file->extension_count(), 0);
}

TEST(Schema, MessagesInOrderWithTheirFields) {
  const std::string P = "yb.pb.zentrel2.";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"YbBaseMessage", "method:1:" + P + "EnumMethods; req_id:2:string; data:3:google.protobuf.Any"},
      {"HeartBeatField", "ref:1:string"},
      {"ContractInfoField",
       "security_type:1:" + P + "EnumSecurityType; commodity_no:2:string; contract_no:3:string"},
      {"SimpleCommodityField", "security_type:1:" + P +
                                   "EnumSecurityType; exchange_no:2:string; commodity_no:3:string; "
                                   "commodity_name:4:string; currency_no:5:string; contract_size:6:double; "
                                   "mini_ticker_size:7:double; "
                                   "dot_size:8:uint32; main_contract_no:9:string"},
      {"CommodityField",
       "index:1:uint32; security_type:2:" + P +
           "EnumSecurityType; exchange_no:3:string; exchange_name:4:string; "
           "commodity_no:5:string; commodity_name:6:string; currency_no:7:string; category:8:" +
           P + "EnumCategorys; region:9:" + P +
           "EnumRegions; dot_size:10:uint32; mini_ticker_size:11:double; "
           "contract_size:12:double; contract_no_list:13:repeated " +
           P +
           "CommodityField.ContractNoList; "
           "tradingtime_Seg:14:repeated " +
           P + "CommodityField.TradingtimeField"},
      {"QuoteDetailField",
       "contract_code:1:string; time_flag:2:uint64; pre_settle:3:double; pre_closing:4:double; "
       "last:5:double; "
       "open:6:double; low:7:double; high:8:double; last_vol:9:double; volume:10:double; position:11:double; "
       "ask_price:12:double; ask_vol:13:double; bid_price:14:double; bid_vol:15:double; src_type:16:string; "
       "gw_recv_time:17:uint64; gw_send_time:18:uint64; front_recv_time:19:uint64; turnover:20:double; "
       "turnover_rate:21:double"},
      {"DepthQuoteField",
       "contract_code:1:string; time_flag:2:uint64; level:3:uint32; ask_price:4:double; ask_vol:5:double; "
       "bid_price:6:double; bid_vol:7:double"},
      {"TickerField",
       "contract_code:1:string; time_flag:2:uint64; dir:3:" + P +
           "EnumTickerDirection; price:4:double; "
           "volume:5:double; turnover:6:double; buy_vol:7:double; sell_vol:8:double; money_in:9:double; "
           "money_out:10:double; money_inflow:11:double"},
      {"KlineDataField",
       "time_flag:1:uint64; close:2:double; open:3:double; low:4:double; high:5:double; volume:6:double"},
      {"ReqLoginField", "user_name:1:string; password:2:string; protoc_version:3:string"},
      {"RspLoginField",
       "user_name:1:string; pass_word:2:string; limit_his:3:bool; limit_sub_num:4:int32; "
       "limit_subdepth_num:5:int32; limit_login_num:6:int32; limit_sub_list:7:repeated string; "
       "can_sub_modes:8:repeated " +
           P + "EnumSubMode"},
      {"ReqQryCommodityField", "security_type:1:" + P + "EnumSecurityType"},
      {"RspQryCommodityField", "commodity_list:1:repeated " + P + "SimpleCommodityField"},
      {"RspQryCommodityDetailField", "commodity_list:1:repeated " + P + "CommodityField"},
      {"ReqSubscribedField", "mode:1:" + P + "EnumSubMode; contract_list:2:repeated string"},
      {"ReqSubscribedDepthField", "level:1:int32; contract_list:2:repeated string; detail_flag:3:bool"},
      {"RspSubscribedField",
       "succ_list:1:repeated string; fail_list:2:repeated " + P + "RspSubscribedField.ErrContractField"},
      {"ReqUnSubscribedField", "mode:1:" + P + "EnumSubMode; contract_list:2:repeated string"},
      {"ReqQryHistoryField", "contract_code:1:string; period:2:" + P +
                                 "EnumKLineType; begin_time:3:uint64; end_time:4:uint64; "
                                 "count:5:uint64; ask_or_bid:6:bool"},
      {"RspReqQryHistoryField",
       "contract_code:1:string; Period:2:" + P + "EnumKLineType; lines:3:repeated " + P + "KlineDataField"},
      {"ReqHisMoneyFlowField", "contract_code:1:string; count:2:uint32"},
      {"RspHisMoneyFlowField",
       "contract_code:1:string; data_list:2:repeated " + P + "RspHisMoneyFlowField.MoneySnapField"},
  };
  const FileDescriptor* file = File();
  // Equal counts plus a name check at each position mean that an added, removed or moved message
  // fails, and "position i" names the slot.
  ASSERT_EQ(file->message_type_count(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    const Descriptor* message = file->message_type(static_cast<int>(i));
    EXPECT_EQ(message->name(), expected[i].first) << "position " << i;
    // Names are compared exactly, so mixed-case spellings such as "Period" and "tradingtime_Seg"
    // are pinned as they stand.
    EXPECT_EQ(Signature(message), expected[i].second) << message->name();
    // No message may use oneof.
    EXPECT_EQ(message->oneof_decl_count(), 0) << message->name();
  }
}

TEST(Schema, NestedMessagesAndEnums) {
  const std::string P = "yb.pb.zentrel2.";
  const std::map<std::string, std::string> nested = {
      {"YbBaseMessage.Rsp", "method:1:" + P +
                                "EnumMethods; req_id:2:string; error_code:3:int32; error_message:4:string; "
                                "ts:5:int64; data:6:google.protobuf.Any"},
      {"CommodityField.TradingtimeField",
       "date_flag:1:" + P + "CommodityField.EnumDateFlag; begin_time:2:string; trading_state:3:" + P +
           "CommodityField.EnumTradetimeStatus; bucket_id:4:uint32"},
      {"CommodityField.ContractNoList", "contract_no:1:string; flags:2:int32"},
      {"RspSubscribedField.ErrContractField", "contract_code:1:string; err_msg:2:string"},
      {"RspHisMoneyFlowField.MoneySnapField", "time_flag:1:uint64; money_inflow:2:double"},
  };
  int nestedCount = 0;
  const FileDescriptor* file = File();
  for (int i = 0; i < file->message_type_count(); ++i)
    nestedCount += file->message_type(i)->nested_type_count();
  // The five nested messages, summed over all top-level messages, match the map's size, so the map
  // covers every nested message. A new one fails here even though the loop below would not see it.
  EXPECT_EQ(nestedCount, 5);
  for (const auto& [name, signature] : nested) {
    // The lookup needs the full name with the package, e.g. "yb.pb.zentrel2.YbBaseMessage.Rsp".
    // The map does not check position, so the order of CommodityField's nested types is checked
    // separately below.
    const Descriptor* message = file->pool()->FindMessageTypeByName(P + name);
    ASSERT_NE(message, nullptr) << name;
    EXPECT_EQ(Signature(message), signature) << name;
  }
  const Descriptor* commodity = pb::CommodityField::descriptor();
  ASSERT_EQ(commodity->nested_type_count(), 2);
  EXPECT_EQ(commodity->nested_type(0)->name(), "TradingtimeField");
  EXPECT_EQ(commodity->nested_type(1)->name(), "ContractNoList");
  ASSERT_EQ(commodity->enum_type_count(), 2);
  EXPECT_EQ(commodity->enum_type(0)->name(), "EnumDateFlag");
  EXPECT_EQ(Values(commodity->enum_type(0)), "DATE_PRE=0,DATE_CUR=1,DATE_NEXT=2");
  EXPECT_EQ(commodity->enum_type(1)->name(), "EnumTradetimeStatus");
  EXPECT_EQ(
      Values(commodity->enum_type(1)),
      "TRADE_UNKOWN=0,TRADE_AUCTION=1,TRADE_AUCTION_MATCH=2,TRADE_TRADING=3,TRADE_PAUSE=4,TRADE_CLOSED=5");
}

TEST(Schema, TopLevelEnumsInOrder) {
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"EnumMethods",
       "UNKOWN_METHOD=0,REQ_LOGIN=1,ON_RSP_LOGIN=2,REQ_LOGOUT=3,ON_RSP_LOGOUT=4,REQ_COMMODITY_LIST=5,"
       "ON_RSP_COMMODITY_LIST=6,REQ_HISTORY_DATA=7,ON_RSP_HISTORY_DATA=8,REQ_SUBSCRIBE=9,ON_RSP_SUBSCRIBE=10,"
       "REQ_UNSUBSCRIBE=11,ON_RSP_UNSUBSCRIBE=12,REQ_SUBSCRIBE_DEPTH=13,ON_RSP_SUBSCRIBE_DEPTH=14,"
       "REQ_UNSUBSCRIBE_DEPTH=15,ON_RSP_UNSUBSCRIBE_DEPTH=16,REQ_COMMODITY_DETAIL=17,ON_RSP_COMMODITY_DETAIL="
       "18,"
       "REQ_HSIMONEY_INFLOW=19,ON_RSP_HSIMONEY_INFLOW=20,ON_RTN_QUOTE=99,ON_RTN_DEPTH=100,ON_RTN_TICKER=101,"
       "ON_RTN_COMM=102,REQ_HEARTBEAT=999,ON_RSP_HEARTBEAT=1000"},
      {"EnumKLineType",
       "KLINE_UNKNOWN=0,KLINE_1MIN=1,KLINE_5MIN=2,KLINE_15MIN=3,KLINE_30MIN=4,KLINE_1HR=5,KLINE_2HR=6,"
       "KLINE_4HR=7,KLINE_12HR=8,KLINE_1DAY=9"},
      {"EnumSecurityType", "UNKNOWN=0,FO=1,FI=2,C=3,S=4,D=8,V=9"},
      {"EnumCategorys",
       "GATEGORY_UNKNOWN=0,GATEGORY_METAL=1,GATEGORY_INDEX=2,GATEGORY_ENERGY=3,GATEGORY_CURRENCY_FUT=4,"
       "GATEGORY_RATE_FUT=5,GATEGORY_ETF=6"},
      {"EnumRegions", "REGON_UNKNOWN=0,REGON_NORTH_AMERICA=1,REGON_ASIA_PACIFIC=2,REGON_EUROPE=3"},
      {"EnumSubMode", "MODE_UNKNOWN=0,MODE_LEVEL1=1,MODE_PRICE=2,MODE_TICKER=3,MODE_SNAP=4,MODE_DEPTH=5"},
      {"EnumTickerDirection", "TICKDIR_UNKNOWN=0,TICKDIR_ASK=1,TICKDIR_BID=2"},
  };
  const FileDescriptor* file = File();
  // Equal counts stop an added or removed enum from passing unnoticed.
  ASSERT_EQ(file->enum_type_count(), static_cast<int>(expected.size()));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(file->enum_type(static_cast<int>(i))->name(), expected[i].first);
    // Numbers are pinned along with names, gaps included: EnumSecurityType goes from 4 to 8, and
    // EnumMethods jumps from 20 to 99 and from 102 to 999.
    EXPECT_EQ(Values(file->enum_type(static_cast<int>(i))), expected[i].second);
  }
}

TEST(Schema, DefaultsEncodeToNothing) {
  pb::QuoteDetailField quote;
  // In proto3 a scalar set to its default is not written, so setting 0.0 and "" leaves nothing to
  // encode.
  quote.set_last(0.0);
  quote.set_contract_code("");
  EXPECT_EQ(quote.ByteSizeLong(), 0u);
  EXPECT_EQ(quote.SerializeAsString(), "");
  pb::QuoteDetailField parsed;
  parsed.set_last(1.5);
  // ParseFromString clears the message first, so the 1.5 set before is gone and the empty input
  // leaves last at 0.0.
  ASSERT_TRUE(parsed.ParseFromString(""));
  EXPECT_EQ(parsed.last(), 0.0);
}

TEST(Schema, RequestEnvelopeCarriesDataOnlyWithAPayload) {
  // With no payload the envelope holds only method and req_id, with no data field at all. (1<<3)|0
  // gives 0x08, then the value 3; (2<<3)|2 gives 0x12, then length 2 and "r1".
  const std::string logout = zentrelapi::BuildRequestEnvelope(pb::REQ_LOGOUT, "r1", nullptr);
  // method 3 (tag 0x08), req_id "r1" (tag 0x12) and nothing else.
  EXPECT_EQ(logout, std::string("\x08\x03\x12\x02r1", 6));

  pb::ReqLoginField login;
  login.set_user_name("u");
  login.set_protoc_version("2.2");
  pb::YbBaseMessage envelope;
  // An empty req_id is not written in proto3 but still reads back as "".
  ASSERT_TRUE(envelope.ParseFromString(zentrelapi::BuildRequestEnvelope(pb::REQ_LOGIN, "", &login)));
  EXPECT_EQ(envelope.method(), pb::REQ_LOGIN);
  EXPECT_EQ(envelope.req_id(), "");
  ASSERT_TRUE(envelope.has_data());
  // The payload is packed as an Any: the type URL is the type.googleapis.com/ prefix plus the
  // message's full name, and the value is the message's own serialization.
  EXPECT_EQ(envelope.data().type_url(), "type.googleapis.com/yb.pb.zentrel2.ReqLoginField");
  EXPECT_EQ(envelope.data().value(), login.SerializeAsString());
}

TEST(Schema, AnswerWithoutDataUnpacksToNothing) {
  pb::YbBaseMessage_Rsp rsp;
  rsp.set_method(pb::ON_RSP_LOGIN);
  pb::RspLoginField login;
  // The data() of an unset Any has an empty type URL that matches no message, so UnpackTo returns
  // false and leaves login empty.
  EXPECT_FALSE(rsp.data().UnpackTo(&login));
  EXPECT_EQ(login.ByteSizeLong(), 0u);
}

TEST(Schema, CanSubModesReadPackedAndUnpackedWrittenPacked) {
  // Field 8, packed: tag 0x42, length 2, values 1 and 5.
  const std::string packed("\x42\x02\x01\x05", 4);
  // Field 8, one varint per tag: tag 0x40.
  const std::string unpacked("\x40\x01\x40\x05", 4);
  // Both encodings must parse to MODE_LEVEL1 and MODE_DEPTH (1 and 5). Serializing always writes
  // the packed form, because proto3 packs repeated enums by default. The tags are (8<<3)|2 = 0x42
  // for packed and (8<<3)|0 = 0x40 for one value per tag.
  for (const std::string& bytes : {packed, unpacked}) {
    pb::RspLoginField login;
    ASSERT_TRUE(login.ParseFromString(bytes));
    ASSERT_EQ(login.can_sub_modes_size(), 2);
    EXPECT_EQ(login.can_sub_modes(0), pb::MODE_LEVEL1);
    EXPECT_EQ(login.can_sub_modes(1), pb::MODE_DEPTH);
    EXPECT_EQ(login.SerializeAsString(), packed);
  }
}

TEST(Schema, UnlistedEnumNumberIsKeptAndHasNoName) {
  pb::ContractInfoField info;
  // security_type (field 1) = 7, a number the enum does not list.
  ASSERT_TRUE(info.ParseFromString(std::string("\x08\x07", 2)));
  EXPECT_EQ(static_cast<int>(info.security_type()), 7);
  EXPECT_EQ(info.SerializeAsString(), std::string("\x08\x07", 2));
  // The name lookup for 7 yields no name, so a code built from it is only the suffix, while a
  // listed value such as FO gives "FO_CU_2503".
  const std::string code = pb::EnumSecurityType_Name(info.security_type()) + "_CU_2503";
  EXPECT_EQ(code, "_CU_2503");
  EXPECT_EQ(pb::EnumSecurityType_Name(pb::FO) + "_CU_2503", "FO_CU_2503");
}

TEST(Schema, InvalidUtf8FailsTheWholeFrame) {
  // A quote push whose payload's contract_code holds a lone 0xFF byte.
  pb::QuoteDetailField quote;
  quote.set_last(1.0);
  // 0x0a is (1<<3)|2: field 1, contract_code, length-delimited and holding the single byte 0xFF,
  // appended after the quote's own fields.
  std::string payload = quote.SerializeAsString() + std::string("\x0a\x01\xff", 3);
  pb::YbBaseMessage_Rsp rsp;
  rsp.set_method(pb::ON_RTN_QUOTE);
  rsp.set_req_id("ok");
  std::string good = rsp.SerializeAsString();
  // The envelope with only method and req_id parses, so the failures below come from the appended
  // bytes alone.
  EXPECT_TRUE(rsp.ParseFromString(good));

  // The same 0xFF in the envelope's own error_message makes the envelope fail.
  const std::string badEnvelope = good + std::string("\x22\x01\xff", 3);
  // 0x22 is (4<<3)|2, Rsp's error_message. proto3 checks string fields for valid UTF-8 while
  // parsing, so the whole envelope is rejected.
  pb::YbBaseMessage_Rsp parsed;
  EXPECT_FALSE(parsed.ParseFromString(badEnvelope));

  // In the packed payload it makes the unpacking fail.
  rsp.mutable_data()->set_type_url("type.googleapis.com/yb.pb.zentrel2.QuoteDetailField");
  rsp.mutable_data()->set_value(payload);
  // Any.value is a bytes field and is not checked, so the envelope carrying the bad payload
  // parses. Only unpacking parses the payload as a QuoteDetailField and hits the bad
  // contract_code.
  ASSERT_TRUE(parsed.ParseFromString(rsp.SerializeAsString()));
  pb::QuoteDetailField unpacked;
  EXPECT_FALSE(parsed.data().UnpackTo(&unpacked));
}

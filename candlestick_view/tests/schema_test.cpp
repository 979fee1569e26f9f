// The view's schema revision: what it has that the quote API's revision does
// not and the other way round, and how messages of one revision read in the
// other. The quote API's revision is loaded from its descriptor set into a
// pool of its own and used through dynamic messages, since both revisions
// generate the same class names.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/dynamic_message.h>
#include <google/protobuf/unknown_field_set.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace pb = yb::pb::zentrel2;
using google::protobuf::Descriptor;
using google::protobuf::DescriptorPool;
using google::protobuf::DynamicMessageFactory;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using google::protobuf::FileDescriptorSet;
using google::protobuf::Message;

namespace {

// The descriptor of the file compiled into this test's generated classes, taken from the generated
// pool; this is the view's revision.
const FileDescriptor* ViewFile() { return pb::YbBaseMessage::descriptor()->file(); }

// The quote API's revision, built from the descriptor set that the build
// writes next to this test.
class MainRevision {
 public:
  // An unreadable or unparsable descriptor set leaves m_file null, which the second test checks.
  // Files are built in the order the set lists them, so each dependency must come before its
  // dependents, and m_file keeps the last file built, which must be the schema file itself.
  MainRevision() {
    std::ifstream in(LUMIVEX_MAIN_SCHEMA_DESCRIPTORS, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    FileDescriptorSet set;
    if (!set.ParseFromString(bytes)) return;
    for (const auto& file : set.file()) m_file = m_pool.BuildFile(file);
  }
  const FileDescriptor* File() const { return m_file; }
  // Looks the type up by its full name in this object's own pool and returns nullptr for an
  // unknown name. The message is a new instance of the factory's prototype and is owned by the
  // caller, so this MainRevision must outlive it.
  std::unique_ptr<Message> New(const std::string& name) {
    const Descriptor* d = m_pool.FindMessageTypeByName("yb.pb.zentrel2." + name);
    if (d == nullptr) return nullptr;
    return std::unique_ptr<Message>(m_factory.GetPrototype(d)->New());
  }

 private:
  // Declared before m_factory, which is initialised with its address; reverse destruction then
  // destroys the factory before the pool.
  DescriptorPool m_pool;
  DynamicMessageFactory m_factory{&m_pool};
  const FileDescriptor* m_file = nullptr;
};

// Recurses through nested types and records full names, for example
// yb.pb.zentrel2.FakeQuoteReq.Rsp. Only enums declared inside messages are gathered here; Collect
// adds the file-level ones.
void CollectMessages(const Descriptor* d, std::set<std::string>* names, std::set<std::string>* enums) {
  names->insert(d->full_name());
  for (int i = 0; i < d->enum_type_count(); ++i) enums->insert(d->enum_type(i)->full_name());
  for (int i = 0; i < d->nested_type_count(); ++i) CollectMessages(d->nested_type(i), names, enums);
}

// topLevel keeps the short names of top-level messages in declaration order, so the first test can
// compare order. messages and enums are sets of full names, nested ones included, so they can be
// subtracted.
struct Inventory {
  std::vector<std::string> topLevel;
  std::set<std::string> messages;
  std::set<std::string> enums;
};

Inventory Collect(const FileDescriptor* file) {
  Inventory out;
  for (int i = 0; i < file->message_type_count(); ++i) {
    out.topLevel.push_back(file->message_type(i)->name());
    CollectMessages(file->message_type(i), &out.messages, &out.enums);
  }
  for (int i = 0; i < file->enum_type_count(); ++i) out.enums.insert(file->enum_type(i)->full_name());
  return out;
}

// Renders each field as name:number:type in declaration order, joined by "; ", with "repeated "
// before the type of a repeated field. A field list of contract_list alone gives
// "contract_list:1:repeated string". Message and enum types appear by full name, so a renamed,
// renumbered or reordered field changes the string.
std::string Fields(const Descriptor* d) {
  std::string out;
  for (int i = 0; i < d->field_count(); ++i) {
    const FieldDescriptor* f = d->field(i);
    if (!out.empty()) out += "; ";
    out += f->name() + ":" + std::to_string(f->number()) + (f->is_repeated() ? ":repeated " : ":");
    if (f->type() == FieldDescriptor::TYPE_MESSAGE)
      out += f->message_type()->full_name();
    else if (f->type() == FieldDescriptor::TYPE_ENUM)
      out += f->enum_type()->full_name();
    else
      out += f->type_name();
  }
  return out;
}

// The names in a that b lacks, i.e. a minus b.
std::set<std::string> Difference(const std::set<std::string>& a, const std::set<std::string>& b) {
  std::set<std::string> out;
  for (const auto& x : a)
    if (b.count(x) == 0) out.insert(x);
  return out;
}

}  // namespace

// Asserts the view revision's layout. 23 top-level messages against 29 messages in all means six
// are nested, and five file-level enums against eight enums in all means three are declared inside
// messages.
TEST(ViewSchema, FileMessagesAndEnumsInOrder) {
  const FileDescriptor* file = ViewFile();
  EXPECT_EQ(file->name(), "yb.pb.zentrel2.proto");
  EXPECT_EQ(file->package(), "yb.pb.zentrel2");
  EXPECT_EQ(file->syntax(), FileDescriptor::SYNTAX_PROTO3);
  ASSERT_EQ(file->dependency_count(), 1);
  EXPECT_EQ(file->dependency(0)->name(), "google/protobuf/any.proto");

  const Inventory view = Collect(file);
  const std::vector<std::string> order = {"YbBaseMessage",
                                          "HeartBeatField",
                                          "SimpleCommodityField",
                                          "CommodityField",
                                          "QuoteDetailField",
                                          "DepthQuoteField",
                                          "KlineDataField",
                                          "ReqLoginField",
                                          "RspLoginField",
                                          "ReqQryCommodityField",
                                          "RspQryCommodityField",
                                          "RspQryCommodityDetailField",
                                          "ReqSubscribedField",
                                          "RspSubscribedField",
                                          "ReqUnSubscribedField",
                                          "RspUnSubscribedField",
                                          "ReqSubscribedDepthField",
                                          "RspSubscribedDepthField",
                                          "ReqUnSubscribedDepthField",
                                          "RspUnSubscribedDepthField",
                                          "ReqQryHistoryField",
                                          "RspReqQryHistoryField",
                                          "FakeQuoteReq"};
  EXPECT_EQ(view.topLevel, order);
  EXPECT_EQ(view.messages.size(), 29u);
  EXPECT_EQ(view.enums.size(), 8u);
  std::vector<std::string> enums;
  for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i)->name());
  EXPECT_EQ(enums, (std::vector<std::string>{"EnumMethods", "EnumKLineType", "EnumSecurityType",
                                             "EnumCategorys", "EnumRegions"}));
}

// Compares the full names of messages and enums in both directions against fixed sets. It then
// compares the field lists of shared messages and spells out the fields of those that differ.
TEST(ViewSchema, DiffersFromTheQuoteApiRevisionExactlyAsDocumented) {
  MainRevision main;
  ASSERT_NE(main.File(), nullptr) << LUMIVEX_MAIN_SCHEMA_DESCRIPTORS;
  const Inventory view = Collect(ViewFile());
  const Inventory api = Collect(main.File());
  const std::string P = "yb.pb.zentrel2.";
  // A nested type counts on its own, so RspHisMoneyFlowField.MoneySnapField appears beside its
  // parent.
  EXPECT_EQ(Difference(api.messages, view.messages),
            (std::set<std::string>{P + "ContractInfoField", P + "TickerField", P + "ReqHisMoneyFlowField",
                                   P + "RspHisMoneyFlowField", P + "RspHisMoneyFlowField.MoneySnapField"}));
  EXPECT_EQ(
      Difference(view.messages, api.messages),
      (std::set<std::string>{P + "RspUnSubscribedField", P + "RspSubscribedDepthField",
                             P + "RspSubscribedDepthField.ErrContractField", P + "ReqUnSubscribedDepthField",
                             P + "RspUnSubscribedDepthField", P + "FakeQuoteReq", P + "FakeQuoteReq.Rsp"}));
  EXPECT_EQ(Difference(api.enums, view.enums),
            (std::set<std::string>{P + "EnumSubMode", P + "EnumTickerDirection"}));
  // Only the view nests EnumSubMode inside ReqSubscribedField, while the quote API's revision
  // declares it at file level, so the name appears on each side of the difference.
  EXPECT_EQ(Difference(view.enums, api.enums), (std::set<std::string>{P + "ReqSubscribedField.EnumSubMode"}));

  // Messages of both revisions have the same fields, except the documented ones.
  const std::set<std::string> changed = {P + "QuoteDetailField", P + "RspLoginField",
                                         P + "ReqQryHistoryField", P + "ReqSubscribedField",
                                         P + "ReqUnSubscribedField"};
  // mine comes from the generated pool and theirs from MainRevision's pool. Messages that only the
  // view has give theirs == nullptr and are skipped, and the changed ones are checked one by one
  // below.
  for (const std::string& name : view.messages) {
    const Descriptor* mine = pb::YbBaseMessage::descriptor()->file()->pool()->FindMessageTypeByName(name);
    const Descriptor* theirs = main.File()->pool()->FindMessageTypeByName(name);
    if (theirs == nullptr || changed.count(name) != 0) continue;
    EXPECT_EQ(Fields(mine), Fields(theirs)) << name;
  }
  // 19 fields and nothing under number 20: the view's quote stops at 19.
  EXPECT_EQ(pb::QuoteDetailField::descriptor()->field_count(), 19);
  EXPECT_EQ(pb::QuoteDetailField::descriptor()->FindFieldByNumber(20), nullptr);
  EXPECT_EQ(pb::RspLoginField::descriptor()->FindFieldByNumber(8), nullptr);
  EXPECT_EQ(pb::ReqQryHistoryField::descriptor()->FindFieldByNumber(6), nullptr);
  EXPECT_EQ(Fields(pb::ReqSubscribedField::descriptor()),
            "mode:1:" + P + "ReqSubscribedField.EnumSubMode; contract_list:2:repeated string");
  EXPECT_EQ(Fields(pb::ReqUnSubscribedField::descriptor()), "contract_list:1:repeated string");
  EXPECT_EQ(Fields(pb::FakeQuoteReq::descriptor()), "forwardMode:1:int32; quote:2:" + P + "QuoteDetailField");
  EXPECT_EQ(Fields(pb::FakeQuoteReq::Rsp::descriptor()), "ErrCode:1:int32; ErrMsg:2:string");
  EXPECT_EQ(
      Fields(pb::RspSubscribedDepthField::descriptor()),
      "succ_list:1:repeated string; fail_list:2:repeated " + P + "RspSubscribedDepthField.ErrContractField");

  // EnumMethods: the quote API's values less 19, 20, 101 and 102.
  const EnumDescriptor* methods = pb::EnumMethods_descriptor();
  // The loop walks only the quote API's values. Each number must either be one of the four missing
  // ones or be present under the same name; values that only the view has are bounded only by the
  // count of 23.
  const EnumDescriptor* apiMethods = main.File()->FindEnumTypeByName("EnumMethods");
  ASSERT_NE(apiMethods, nullptr);
  EXPECT_EQ(methods->value_count(), 23);
  for (int i = 0; i < apiMethods->value_count(); ++i) {
    const int number = apiMethods->value(i)->number();
    const bool absent = number == 19 || number == 20 || number == 101 || number == 102;
    const auto* value = methods->FindValueByNumber(number);
    EXPECT_EQ(value == nullptr, absent) << number;
    if (value != nullptr) {
      EXPECT_EQ(value->name(), apiMethods->value(i)->name());
    }
  }
  // The accessors of the capitalised names are lower case.
  pb::FakeQuoteReq fake;
  // protoc lower-cases the capitalised field names forwardMode, ErrCode and ErrMsg in their
  // accessors, so 2 + 3 gives 5.
  fake.set_forwardmode(2);
  fake.mutable_quote()->set_last(1.5);
  pb::FakeQuoteReq::Rsp rsp;
  rsp.set_errcode(3);
  rsp.set_errmsg("x");
  EXPECT_EQ(fake.forwardmode() + rsp.errcode(), 5);
}

// A quote built by reflection in the quote API's revision, with turnover and turnover_rate set
// beside fields the view knows, is serialized and then parsed by the view's generated class.
TEST(ViewSchema, QuotesOfTheQuoteApiRevisionReadWithoutTheirTurnover) {
  MainRevision main;
  std::unique_ptr<Message> sent = main.New("QuoteDetailField");
  ASSERT_NE(sent, nullptr);
  const Descriptor* d = sent->GetDescriptor();
  const auto* reflection = sent->GetReflection();
  reflection->SetString(sent.get(), d->FindFieldByName("contract_code"), "FO_CU_2503");
  reflection->SetUInt64(sent.get(), d->FindFieldByName("time_flag"), 1700000000123u);
  reflection->SetDouble(sent.get(), d->FindFieldByName("last"), 70120.5);
  reflection->SetUInt64(sent.get(), d->FindFieldByName("front_recv_time"), 19);
  reflection->SetDouble(sent.get(), d->FindFieldByName("turnover"), 1e9);
  reflection->SetDouble(sent.get(), d->FindFieldByName("turnover_rate"), 0.25);

  pb::QuoteDetailField quote;
  ASSERT_TRUE(quote.ParseFromString(sent->SerializeAsString()));
  EXPECT_EQ(quote.contract_code(), "FO_CU_2503");
  EXPECT_EQ(quote.time_flag(), 1700000000123u);
  EXPECT_EQ(quote.last(), 70120.5);
  EXPECT_EQ(quote.front_recv_time(), 19u);
  // 20 and 21 are nothing to this revision: kept aside as unknown numbers.
  const auto& unknown = quote.GetReflection()->GetUnknownFields(quote);
  ASSERT_EQ(unknown.field_count(), 2);
  EXPECT_EQ(unknown.field(0).number(), 20);
  EXPECT_EQ(unknown.field(1).number(), 21);

  // And a quote of this revision encodes fields 1 to 19 only.
  pb::QuoteDetailField mine;
  mine.set_contract_code("X");
  mine.set_front_recv_time(7);
  std::unique_ptr<Message> read = main.New("QuoteDetailField");
  ASSERT_TRUE(read->ParseFromString(mine.SerializeAsString()));
  // d belongs to the same pool and type as read, so its field descriptors apply. Turnover is
  // absent from the view's encoding and reads as the proto3 default 0.0.
  EXPECT_EQ(read->GetReflection()->GetDouble(*read, d->FindFieldByName("turnover")), 0.0);
  EXPECT_EQ(read->GetReflection()->GetUInt64(*read, d->FindFieldByName("front_recv_time")), 7u);
}

// Only the number of an enum travels on the wire, so each revision reads the same mode under its
// own name. Field 2, contract_list, matches in both, which the count of 1 confirms.
TEST(ViewSchema, SubscriptionModesAndUnsubscriptionListsDifferBetweenRevisions) {
  MainRevision main;
  // mode by number, as each revision names it.
  struct {
    int number;
    const char* view;
    const char* api;
  } const modes[] = {{0, "MODE_LEVEL1", "MODE_UNKNOWN"},
                     {1, "MODE_LEVEL1_PRICE", "MODE_LEVEL1"},
                     {2, "MODE_TRADE_TICK", "MODE_PRICE"},
                     {3, "MODE_LAST", "MODE_TICKER"},
                     {4, "MODE_SNAP", "MODE_SNAP"}};
  for (const auto& m : modes) {
    pb::ReqSubscribedField mine;
    mine.set_mode(static_cast<pb::ReqSubscribedField::EnumSubMode>(m.number));
    mine.add_contract_list("FO_CU_2503");
    std::unique_ptr<Message> theirs = main.New("ReqSubscribedField");
    ASSERT_TRUE(theirs->ParseFromString(mine.SerializeAsString()));
    const FieldDescriptor* mode = theirs->GetDescriptor()->FindFieldByName("mode");
    EXPECT_EQ(pb::ReqSubscribedField::EnumSubMode_Name(mine.mode()), m.view);
    EXPECT_EQ(theirs->GetReflection()->GetEnum(*theirs, mode)->name(), m.api);
    EXPECT_EQ(theirs->GetReflection()->FieldSize(*theirs,
                                                 theirs->GetDescriptor()->FindFieldByName("contract_list")),
              1);
  }

  // This revision's unsubscription carries its codes under number 1, which
  // the quote API's revision declares as the enum mode: they are not read as
  // its contract_list.
  pb::ReqUnSubscribedField mine;
  mine.add_contract_list("FO_CU_2503");
  mine.add_contract_list("FO_AU_2506");
  std::unique_ptr<Message> theirs = main.New("ReqUnSubscribedField");
  // Parsing still succeeds. The strings under number 1 are length-delimited, which does not match
  // an enum's varint encoding, so the parser sets them aside as unknown fields.
  ASSERT_TRUE(theirs->ParseFromString(mine.SerializeAsString()));
  const Descriptor* d = theirs->GetDescriptor();
  EXPECT_EQ(theirs->GetReflection()->FieldSize(*theirs, d->FindFieldByName("contract_list")), 0);
  // Since nothing was read into mode, it keeps its default value 0.
  EXPECT_EQ(theirs->GetReflection()->GetEnumValue(*theirs, d->FindFieldByName("mode")), 0);
}

// Writes a seed corpus for the frame-handler fuzz target: one well-formed
// answer or push of every method, with a payload of its type.
#include <fstream>
#include <iostream>
#include <string>

#include "yb.pb.zentrel2.pb.h"

namespace pb = yb::pb::zentrel2;

namespace {

// Builds a seed corpus for a fuzz target that reads answer and push frames. main fills one sample
// payload message for each answer or push method, and Write wraps it in a response envelope and
// stores it as one file per method. Each file holds a single leading byte followed by the
// serialized envelope. The envelope fields are fixed or derived from the method number, so every
// run writes the same bytes into the folder given as the only argument.
void Write(const std::string& folder, int method, const google::protobuf::Message* payload) {
  pb::YbBaseMessage_Rsp rsp;
  rsp.set_method(static_cast<pb::EnumMethods>(method));
  rsp.set_req_id("req-" + std::to_string(method));
  // Error codes cycle through 0, 1 and 2 by method number, so the corpus holds both success and
  // error answers; method 10 gives error code 1.
  rsp.set_error_code(method % 3);
  rsp.set_error_message("错误");
  rsp.set_ts(1765700000000LL);
  // A null payload leaves data unset, which gives answers that carry no payload at all.
  if (payload != nullptr) rsp.mutable_data()->PackFrom(*payload);
  // The file is named after the method number, e.g. seed-10, so a second run overwrites the same
  // files.
  std::ofstream out(folder + "/seed-" + std::to_string(method), std::ios::binary);
  out << '\x01' << rsp.SerializeAsString();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--help") {
    std::cout << "usage: " << argv[0] << " CORPUS_FOLDER\n"
              << "Writes one well-formed answer or push of every method into the folder (seed-<method>).\n";
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS_FOLDER\n";
    return 2;
  }
  const std::string folder = argv[1];
  pb::RspLoginField login;
  login.set_user_name("demo");
  login.add_limit_sub_list("FO_CU_2503");
  login.add_can_sub_modes(pb::MODE_LEVEL1);
  pb::RspQryCommodityField list;
  list.add_commodity_list()->set_commodity_no("CU");
  pb::RspQryCommodityDetailField details;
  // commodity points into details, so the commodity push written below carries the same
  // CommodityField that the details answer lists.
  pb::CommodityField* commodity = details.add_commodity_list();
  commodity->set_commodity_no("CU");
  commodity->add_contract_no_list()->set_contract_no("2503");
  commodity->add_tradingtime_seg()->set_begin_time("21:00:00");
  pb::RspReqQryHistoryField history;
  history.set_contract_code("FO_CU_2503");
  history.add_lines()->set_close(70000);
  pb::RspSubscribedField sub;
  sub.add_succ_list("FO_CU_2503");
  sub.add_fail_list()->set_err_msg("无订阅权限");
  pb::RspHisMoneyFlowField money;
  money.add_data_list()->set_money_inflow(1.5);
  pb::QuoteDetailField quote;
  quote.set_contract_code("FO_CU_2503");
  quote.set_last(70000);
  quote.set_src_type("CTP");
  pb::DepthQuoteField depth;
  depth.set_level(1);
  pb::TickerField ticker;
  ticker.set_dir(pb::TICKDIR_BID);
  pb::HeartBeatField hb;
  hb.set_ref("ping");

  Write(folder, pb::ON_RSP_LOGIN, &login);
  Write(folder, pb::ON_RSP_LOGOUT, nullptr);
  Write(folder, pb::ON_RSP_COMMODITY_LIST, &list);
  Write(folder, pb::ON_RSP_HISTORY_DATA, &history);
  Write(folder, pb::ON_RSP_SUBSCRIBE, &sub);
  Write(folder, pb::ON_RSP_UNSUBSCRIBE, nullptr);
  Write(folder, pb::ON_RSP_COMMODITY_DETAIL, &details);
  Write(folder, pb::ON_RSP_HSIMONEY_INFLOW, &money);
  Write(folder, pb::ON_RTN_QUOTE, &quote);
  Write(folder, pb::ON_RTN_DEPTH, &depth);
  Write(folder, pb::ON_RTN_TICKER, &ticker);
  Write(folder, pb::ON_RTN_COMM, commodity);
  Write(folder, pb::ON_RSP_HEARTBEAT, &hb);
  Write(folder, pb::REQ_LOGIN, &hb);
  return 0;
}

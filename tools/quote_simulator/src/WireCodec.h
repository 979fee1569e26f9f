// Conversion between the simulator's plain records and the schema's
// messages and envelopes. The only unit of the simulator that includes the
// generated schema header besides the request handler.
#pragma once

#include <string>
#include <vector>

#include "quotesim/QuoteSimulator.h"
#include "yb.pb.zentrel2.pb.h"

namespace quotesim {
namespace pb = yb::pb::zentrel2;

constexpr const char* kSchemaPackage = "yb.pb.zentrel2.";

void FillQuote(const QuoteFields& in, pb::QuoteDetailField* out);
void FillDepth(const DepthFields& in, pb::DepthQuoteField* out);
void FillTicker(const TickerFields& in, pb::TickerField* out);
void FillBar(const BarFields& in, pb::KlineDataField* out);
void FillCommodity(const CommodityDefinition& in, pb::CommodityField* out);
void FillSimpleCommodity(const CommodityDefinition& in, pb::SimpleCommodityField* out);

// A YbBaseMessage.Rsp from plain fields; ts 0 means now (milliseconds).
std::string SerializeEnvelope(const Envelope& envelope);
// An answer or push carrying `message` (nullptr: no data).
std::string SerializeAnswer(int method, const std::string& req_id, int error_code,
                            const std::string& error_message, const google::protobuf::Message* message);

std::int64_t NowMs();

}  // namespace quotesim

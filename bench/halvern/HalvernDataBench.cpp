// Micro figures of the adapter library's data paths: one host quote record
// built from a push (with the precision lookup and rounding), alone and with
// the parse of the push before it; the contract-code split the record build
// does twice per quote against the utility library's Split; the rounding
// itself against the printf round trip it replaces, and one rebuild of the
// merged commodity table of 5 sources with 3,000 commodities each.
//
// Each figure is repeated; only the median, smallest and largest of the
// repeats are printed (besides Google Benchmark's mean, spread and variation).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "data/CommodityBook.h"
#include "data/CommodityTable.h"
#include "data/QuoteRecord.h"
#include "wyncote/StringUtil.h"

namespace {

namespace pb = yb::pb::zentrel2;
using namespace halvern::data;

constexpr int kCommodities = 3000;
constexpr int kSources = 5;
constexpr int kRepeats = 7;

double Smallest(const std::vector<double>& values) { return *std::min_element(values.begin(), values.end()); }
double Largest(const std::vector<double>& values) { return *std::max_element(values.begin(), values.end()); }

void Repeated(benchmark::internal::Benchmark* figure) {
  figure->Repetitions(kRepeats)
      ->ReportAggregatesOnly(true)
      ->ComputeStatistics("min", Smallest)
      ->ComputeStatistics("max", Largest);
}

std::string Number(int i) {
  char text[16];
  std::snprintf(text, sizeof(text), "C%04d", i);
  return text;
}

std::vector<pb::CommodityField> SourceCommodities(int source) {
  std::mt19937 random(static_cast<unsigned>(source));
  std::vector<pb::CommodityField> list;
  list.reserve(kCommodities);
  for (int i = 0; i < kCommodities; ++i) {
    pb::CommodityField commodity;
    commodity.set_index(static_cast<uint32_t>(random() % 100000));
    commodity.set_security_type(pb::FO);
    commodity.set_commodity_no(Number(i));
    commodity.set_commodity_name("商品" + std::to_string(i));
    commodity.set_dot_size(static_cast<uint32_t>(i % 4));
    commodity.set_mini_ticker_size(0.01);
    commodity.set_contract_size(10);
    // A third of the commodities have another main contract in the
    // later sources, so the table holds more than one source's list.
    const bool otherMain = i % 3 == 0 && source >= 3;
    for (const char* contract : {"2104", "2105", "2106"}) {
      auto* entry = commodity.add_contract_no_list();
      entry->set_contract_no(contract);
      entry->set_flags(std::string(contract) == (otherMain ? "2106" : "2105") ? 1 : 0);
    }
    for (const char* boundary : {"21:00:00", "23:00:00", "09:00:00", "15:00:00"}) {
      auto* segment = commodity.add_tradingtime_seg();
      segment->set_begin_time(boundary);
      segment->set_date_flag(pb::CommodityField_EnumDateFlag_DATE_CUR);
    }
    list.push_back(std::move(commodity));
  }
  return list;
}

pb::QuoteDetailField SampleQuote() {
  pb::QuoteDetailField quote;
  quote.set_contract_code("FO_C1234_2105");
  quote.set_time_flag(1765700000000ULL);
  quote.set_pre_settle(70120.5);
  quote.set_pre_closing(70100);
  quote.set_last(70234.56789);
  quote.set_open(70050);
  quote.set_last_vol(3);
  quote.set_volume(120000);
  quote.set_position(340000);
  quote.set_ask_price(70240.1);
  quote.set_ask_vol(12);
  quote.set_bid_price(70230.05);
  quote.set_bid_vol(9);
  quote.set_src_type("CTP");
  quote.set_gw_recv_time(1765700000001ULL);
  quote.set_gw_send_time(1765700000002ULL);
  quote.set_front_recv_time(1765700000003ULL);
  return quote;
}

// What the session does per pushed quote before it queues the record.
void BM_BuildQuoteRecord(benchmark::State& state) {
  CommodityBook book;
  book.Replace(SourceCommodities(1));
  const pb::QuoteDetailField quote = SampleQuote();
  tagQuoteData record;
  for (auto _ : state) {
    BuildQuoteRecord(quote, 1, 1765700000000LL, NowMillisecondsSinceEpoch(), record);
    RoundQuotePrices(record, book.DotSize(record.commodity_no));
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_BuildQuoteRecord)->Apply(Repeated);

// The per-quote work of the adapter's data path from the serialized push:
// parse it, build the record, look up the precision and round.
void BM_ParseQuoteAndBuildRecord(benchmark::State& state) {
  CommodityBook book;
  book.Replace(SourceCommodities(1));
  const std::string wire = SampleQuote().SerializeAsString();
  pb::QuoteDetailField quote;
  tagQuoteData record;
  for (auto _ : state) {
    quote.ParseFromString(wire);
    BuildQuoteRecord(quote, 1, 1765700000000LL, NowMillisecondsSinceEpoch(), record);
    RoundQuotePrices(record, book.DotSize(SplitContractCode(quote.contract_code()).commodityNo));
    benchmark::DoNotOptimize(record);
  }
}
BENCHMARK(BM_ParseQuoteAndBuildRecord)->Apply(Repeated);

// Contract codes as the quote pushes carry them.
const std::vector<std::string>& ContractCodes() {
  static const std::vector<std::string> codes = {"FO_CU_2503", "FO_AU_2504",  "FO_I_2505",     "FO_CL_2503",
                                                 "FO_GC_2502", "FO_HSI_2501", "FO_C1234_2105", "FO_SR_2509"};
  return codes;
}

// The record's two pieces of one contract code, without allocating.
void BM_SplitContractCode(benchmark::State& state) {
  const auto& codes = ContractCodes();
  std::size_t next = 0;
  for (auto _ : state) {
    const ContractCodeParts parts = SplitContractCode(codes[next++ % codes.size()]);
    benchmark::DoNotOptimize(parts.commodityNo.data());
    benchmark::DoNotOptimize(parts.contractNo.data());
  }
}
BENCHMARK(BM_SplitContractCode)->Apply(Repeated);

// The same two pieces through the utility library's Split.
void BM_SplitContractCodeWithUtilitySplit(benchmark::State& state) {
  const auto& codes = ContractCodes();
  std::size_t next = 0;
  for (auto _ : state) {
    const std::vector<std::string> pieces = Split(codes[next++ % codes.size()], '_');
    const std::string commodityNo = pieces.size() > 1 ? pieces[1] : std::string();
    const std::string contractNo = pieces.size() == 3 ? pieces[2] : std::string();
    benchmark::DoNotOptimize(commodityNo.data());
    benchmark::DoNotOptimize(contractNo.data());
  }
}
BENCHMARK(BM_SplitContractCodeWithUtilitySplit)->Apply(Repeated);

void BM_RoundToDecimals(benchmark::State& state) {
  double value = 70234.56789;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RoundToDecimals(value, 2));
    value += 0.001;
  }
}
BENCHMARK(BM_RoundToDecimals)->Apply(Repeated);

// The round trip the rounding replaces, for comparison.
void BM_PrintfRoundTrip(benchmark::State& state) {
  double value = 70234.56789;
  char text[64];
  for (auto _ : state) {
    std::snprintf(text, sizeof(text), "%.*f", 2, value);
    benchmark::DoNotOptimize(std::strtod(text, nullptr));
    value += 0.001;
  }
}
BENCHMARK(BM_PrintfRoundTrip)->Apply(Repeated);

// One GetCommoditySize: rebuild and sort the merged table of all sources.
void BM_MergeFiveSourcesOf3000(benchmark::State& state) {
  std::vector<CommodityBook> books(kSources);
  for (int source = 0; source < kSources; ++source) books[source].Replace(SourceCommodities(source + 1));
  // Two sets of equal snapshots, used in turn: a rebuild from the snapshots
  // of the previous one would keep the table instead of merging again.
  std::vector<CommodityTable::Source> sets[2];
  for (auto& sources : sets) {
    for (int source = 0; source < kSources; ++source)
      sources.emplace_back(source + 1,
                           std::make_shared<const CommoditySummaries>(*books[source].Summaries()));
  }
  CommodityTable table;
  std::size_t turn = 0;
  for (auto _ : state) {
    table.Rebuild(sets[turn++ % 2]);
    benchmark::DoNotOptimize(table.Size());
  }
  state.counters["records"] = table.Size();
}
BENCHMARK(BM_MergeFiveSourcesOf3000)->Unit(benchmark::kMicrosecond)->Apply(Repeated);

// The first GetCommoditySize of a process: the table's memory is new.
void BM_MergeFiveSourcesOf3000FreshTable(benchmark::State& state) {
  std::vector<CommodityBook> books(kSources);
  std::vector<CommodityTable::Source> sources;
  for (int source = 0; source < kSources; ++source) {
    books[source].Replace(SourceCommodities(source + 1));
    sources.emplace_back(source + 1, books[source].Summaries());
  }
  for (auto _ : state) {
    CommodityTable table;
    table.Rebuild(sources);
    benchmark::DoNotOptimize(table.Size());
  }
}
BENCHMARK(BM_MergeFiveSourcesOf3000FreshTable)->Unit(benchmark::kMicrosecond)->Apply(Repeated);

}  // namespace

BENCHMARK_MAIN();

// A session's view of its source's commodities: the last successful details
// answer, the price precision per commodity number, and a compact summary of
// every commodity that the merged table of all sources is built from.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace halvern::data {

using yb::pb::zentrel2::CommodityField;

// What the merged commodity table needs of one commodity, prepared once per
// details answer so that a rebuild of the table neither copies schema objects
// nor converts code pages.
struct CommoditySummary {
  int32_t security_type = 0;
  std::string commodity_no;
  std::string main_contract_no;
  std::string commodity_name_ansi;  // converted to the ANSI code page
  double mini_ticker_size = 0;
  double contract_size = 0;
  uint32_t index = 0;
  uint32_t dot_size = 0;
  // Must equal CommodityKeyHash(commodity_no, main_contract_no,
  // security_type); computed once per details answer.
  std::size_t key_hash = 0;
};

// Hash of the key by which the merged table matches commodities.
std::size_t CommodityKeyHash(std::string_view commodityNo, std::string_view mainContractNo,
                             int32_t securityType);

using CommoditySummaries = std::vector<CommoditySummary>;

// Thread-safe; its lock is the session's commodity lock.
class CommodityBook {
 public:
  // Replaces the commodity list, the precision table and the summaries with
  // those of one successful details answer (server order kept; for a
  // commodity number listed twice the later dot_size wins).
  template <class CommodityList>
  void Replace(const CommodityList& commodities) {
    std::vector<CommodityField> copy(commodities.begin(), commodities.end());
    ReplaceWith(std::move(copy));
  }
  void ReplaceWith(std::vector<CommodityField> commodities);

  // Copy of the last successful details answer's commodities.
  std::vector<CommodityField> Commodities() const;

  // Immutable snapshot for the merged table; never null.
  std::shared_ptr<const CommoditySummaries> Summaries() const;

  // dot_size of a commodity number, 0 when the number is unknown.
  uint32_t DotSize(std::string_view commodityNo) const;

 private:
  mutable std::mutex m_commodityMutex;
  std::vector<CommodityField> m_commodities;
  std::map<std::string, uint32_t, std::less<>> m_dotSizes;
  std::shared_ptr<const CommoditySummaries> m_summaries = std::make_shared<CommoditySummaries>();
};

}  // namespace halvern::data

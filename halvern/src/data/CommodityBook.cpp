#include "data/CommodityBook.h"

#include "data/CommodityCodes.h"
#include "wyncote/Logger.h"

namespace halvern::data {

std::size_t CommodityKeyHash(std::string_view commodityNo, std::string_view mainContractNo,
                             int32_t securityType) {
  // FNV-1a over both texts (with a separator) and the type: the texts are
  // short, so this is cheaper than two general-purpose string hashes.
  uint64_t hash = 14695981039346656037ULL;
  const auto mix = [&hash](unsigned char byte) {
    hash ^= byte;
    hash *= 1099511628211ULL;
  };
  for (char c : commodityNo) mix(static_cast<unsigned char>(c));
  mix(0xff);
  for (char c : mainContractNo) mix(static_cast<unsigned char>(c));
  const auto type = static_cast<uint32_t>(securityType);
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<unsigned char>(type >> shift));
  return static_cast<std::size_t>(hash ^ (hash >> 29));
}

void CommodityBook::ReplaceWith(std::vector<CommodityField> commodities) {
  // Everything derived is built before the lock is taken, so quote
  // forwarding and the merged table never wait for code-page conversions.
  std::map<std::string, uint32_t, std::less<>> dotSizes;
  auto summaries = std::make_shared<CommoditySummaries>();
  summaries->reserve(commodities.size());
  for (const CommodityField& commodity : commodities) {
    dotSizes[commodity.commodity_no()] = commodity.dot_size();
    CommoditySummary summary;
    summary.security_type = static_cast<int32_t>(commodity.security_type());
    summary.commodity_no = commodity.commodity_no();
    summary.main_contract_no = MainContractNo(commodity);
    summary.commodity_name_ansi = Utf8ToAnsi(commodity.commodity_name());
    summary.mini_ticker_size = commodity.mini_ticker_size();
    summary.contract_size = commodity.contract_size();
    summary.index = commodity.index();
    summary.dot_size = commodity.dot_size();
    summary.key_hash =
        CommodityKeyHash(summary.commodity_no, summary.main_contract_no, summary.security_type);
    summaries->push_back(std::move(summary));
  }
  std::shared_ptr<const CommoditySummaries> frozen = std::move(summaries);
  std::lock_guard<std::mutex> lock(m_commodityMutex);
  m_commodities.swap(commodities);
  m_dotSizes.swap(dotSizes);
  m_summaries.swap(frozen);
  // The old contents are destroyed after the lock is released.
}

std::vector<CommodityField> CommodityBook::Commodities() const {
  std::lock_guard<std::mutex> lock(m_commodityMutex);
  return m_commodities;
}

std::shared_ptr<const CommoditySummaries> CommodityBook::Summaries() const {
  std::lock_guard<std::mutex> lock(m_commodityMutex);
  return m_summaries;
}

uint32_t CommodityBook::DotSize(std::string_view commodityNo) const {
  std::lock_guard<std::mutex> lock(m_commodityMutex);
  const auto found = m_dotSizes.find(commodityNo);
  return found == m_dotSizes.end() ? 0 : found->second;
}

}  // namespace halvern::data

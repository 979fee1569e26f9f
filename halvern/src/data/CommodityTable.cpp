#include "data/CommodityTable.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "data/CommodityCodes.h"

namespace halvern::data {

std::size_t CommodityTable::KeyHash::operator()(const Key& key) const {
    const std::hash<std::string> hashText;
    std::size_t seed = hashText(key.commodityNo);
    seed ^= hashText(key.mainContractNo) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    seed ^= static_cast<std::size_t>(static_cast<uint32_t>(key.securityType)) + 0x9e3779b97f4a7c15ULL + (seed << 6) +
            (seed >> 2);
    return seed;
}

void CommodityTable::Clear() {
    m_records.clear();
    m_byKey.clear();
}

void CommodityTable::AddSource(int sourceId, const CommoditySummaries& commodities) {
    for (const CommoditySummary& commodity : commodities) {
        // A record matches on the texts it holds: a number or main contract
        // that did not fit was stored empty.
        Key key{commodity.commodity_no, commodity.main_contract_no, commodity.security_type};
        const auto found = m_byKey.find(key);
        if (found != m_byKey.end()) {
            int32_t* slots = m_records[found->second].source_ids;
            for (int slot = 0; slot < kMaxSourcesPerCommodity; ++slot) {
                if (slots[slot] == 0) {
                    slots[slot] = sourceId;
                    break;
                }
            }
            continue;
        }

        tagCommodityInfo record;
        std::memset(&record, 0, sizeof(record));
        record.security_type = static_cast<uint16_t>(commodity.security_type);
        const bool numberFits = CopyFittingText(record.commodity_no, commodity.commodity_no);
        const bool mainFits = CopyFittingText(record.main_contract_no, commodity.main_contract_no);
        CopyFittingText(record.commodity_name, commodity.commodity_name_ansi);
        record.mini_ticker_size = commodity.mini_ticker_size;
        record.contract_size = commodity.contract_size;
        record.index = commodity.index;
        record.dot_size = commodity.dot_size;
        record.source_ids[0] = sourceId;
        m_records.push_back(record);

        // A record whose commodity number was left empty matches nothing
        // later; one whose main contract was left empty matches by the empty
        // text it holds.
        if (numberFits) {
            if (!mainFits) key.mainContractNo.clear();
            key.securityType = static_cast<int16_t>(record.security_type);
            m_byKey.emplace(std::move(key), m_records.size() - 1);
        }
    }
}

void CommodityTable::SortByIndex() {
    // Sorting moves records, so the positions of the key index go stale; the
    // table is rebuilt from scratch before the next merge.
    std::sort(m_records.begin(), m_records.end(), [](const tagCommodityInfo& a, const tagCommodityInfo& b) {
        return static_cast<int32_t>(a.index) < static_cast<int32_t>(b.index);
    });
    m_byKey.clear();
}

int CommodityTable::CopyTo(tagCommodityInfo* out, int capacity) const {
    if (out == nullptr || capacity <= 0) return 0;
    const std::size_t count = std::min(static_cast<std::size_t>(capacity), m_records.size());
    if (count > 0) std::memcpy(out, m_records.data(), count * sizeof(tagCommodityInfo));
    return static_cast<int>(count);
}

}  // namespace halvern::data

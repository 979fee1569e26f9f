// The merged commodity table of all sources behind GetCommoditySize and
// GetCommoditys. Not thread-safe by itself: the library guards it with its
// client-list lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Halvern.h"
#include "data/CommodityBook.h"

namespace halvern::data {

constexpr int kMaxSourcesPerCommodity = 20;

class CommodityTable {
public:
    // Empties the table (the start of a rebuild).
    void Clear();

    // Merges one source's commodities, in order: a commodity matching an
    // existing record (same commodity number and main contract texts, and a
    // security type equal to the record's, read as a signed 16-bit number)
    // adds the source id to the record's first free slot (none left:
    // nothing); any other becomes a new record owned by this source.
    void AddSource(int sourceId, const CommoditySummaries& commodities);

    // Sorts by index, compared as signed 32-bit numbers.
    void SortByIndex();

    int Size() const { return static_cast<int>(m_records.size()); }
    const std::vector<tagCommodityInfo>& Records() const { return m_records; }

    // Copies the first min(capacity, Size()) records; nothing for a NULL
    // buffer or a capacity of 0 or less. Returns the number copied.
    int CopyTo(tagCommodityInfo* out, int capacity) const;

private:
    struct Key {
        std::string commodityNo;
        std::string mainContractNo;
        int32_t securityType;
        bool operator==(const Key& other) const {
            return securityType == other.securityType && commodityNo == other.commodityNo &&
                   mainContractNo == other.mainContractNo;
        }
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };

    std::vector<tagCommodityInfo> m_records;
    std::unordered_map<Key, std::size_t, KeyHash> m_byKey;  // record position by key
};

}  // namespace halvern::data

// The merged commodity table of all sources behind GetCommoditySize and
// GetCommoditys. Not thread-safe by itself: the library guards it with its
// client-list lock.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "Halvern.h"
#include "data/CommodityBook.h"

namespace halvern::data {

constexpr int kMaxSourcesPerCommodity = 20;

class CommodityTable {
 public:
  // A source id and the commodity snapshot of its session.
  using Source = std::pair<int, std::shared_ptr<const CommoditySummaries>>;

  // The table's only change: rebuilds it from the sources, in order. Each
  // source's commodities are merged in order: a commodity matching an
  // existing record (same commodity number and main contract texts, and a
  // security type equal to the record's, read as a signed 16-bit number)
  // adds the source id to the record's first free slot (none left:
  // nothing); any other becomes a new record owned by that source. Then
  // the records are sorted by index, compared as signed 32-bit numbers.
  // When the sources are the very snapshots of the previous rebuild, in the
  // same order with the same ids, the table that they gave is kept as it is
  // (the snapshots are immutable). No sources: an empty table.
  void Rebuild(const std::vector<Source>& sources);

  int Size() const { return static_cast<int>(m_records.size()); }
  const std::vector<tagCommodityInfo>& Records() const { return m_records; }

  // Copies the first min(capacity, Size()) records; nothing for a NULL
  // buffer or a capacity of 0 or less. Returns the number copied.
  int CopyTo(tagCommodityInfo* out, int capacity) const;

 private:
  // The steps of a rebuild, in this order.
  void Clear();
  void AddSource(int sourceId, const CommoditySummaries& commodities);
  void SortByIndex();

  // Position of the record with this key, or -1.
  long Find(const CommoditySummary& commodity) const;
  void Index(std::size_t position);
  void GrowIndex();

  std::vector<tagCommodityInfo> m_records;
  // Open-addressing index of record positions (position + 1; 0 is free)
  // with the low bits of their key hash, keyed by the texts the records
  // hold. Its size is a power of two.
  struct Slot {
    uint32_t entry = 0;
    uint32_t hash = 0;
  };
  std::vector<Slot> m_slots;
  std::size_t m_indexed = 0;
  // The snapshots the table was last rebuilt from, held so that their
  // identity means their content.
  std::vector<Source> m_builtFrom;
  // Kept between rebuilds so that a rebuild allocates nothing.
  std::vector<uint64_t> m_sortOrder;
  std::vector<tagCommodityInfo> m_sortBuffer;
};

}  // namespace halvern::data

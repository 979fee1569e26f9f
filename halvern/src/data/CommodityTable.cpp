/*
 * Merges the commodity snapshots of several sources into one array of host records. A rebuild
 * clears the table and sizes the open-addressing index for the worst case. It then merges each
 * source through Find and Index, and sorts the records by index. Sorting moves records, so it
 * wipes the index afterwards. The index serves only during a merge. m_builtFrom is set last, so an
 * unchanged set of snapshots skips a whole rebuild.
 */
#include "data/CommodityTable.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "data/CommodityCodes.h"

namespace halvern::data {

namespace {

constexpr std::size_t kInitialSlots = 1024;

template <std::size_t N>
std::string_view FieldText(const char (&field)[N]) {
  // strnlen stops at N, so the read stays inside the field even without a NUL.
  return std::string_view(field, ::strnlen(field, N));
}

// Whether a NUL-terminated field holds exactly `text`.
template <std::size_t N>
bool FieldEquals(const char (&field)[N], const std::string& text) {
  // The size check keeps field[text.size()] inside the field; the NUL there rules out a longer
  // stored text with the same prefix.
  return text.size() < N && field[text.size()] == '\0' && std::memcmp(field, text.data(), text.size()) == 0;
}

// The key a record matches by: its own texts and its type as 16 bits.
int32_t RecordType(const tagCommodityInfo& record) { return static_cast<int16_t>(record.security_type); }

}  // namespace

void CommodityTable::Rebuild(const std::vector<Source>& sources) {
  // Comparing the pairs compares ids and shared_ptr addresses, not contents.
  if (!m_builtFrom.empty() && sources == m_builtFrom) return;
  Clear();
  // Room for the worst case (no commodity shared), taken once: growing
  // step by step costs far more than the merge itself on a first call.
  std::size_t total = 0;
  for (const Source& source : sources) total += source.second ? source.second->size() : 0;
  m_records.reserve(total);
  std::size_t slots = m_slots.empty() ? kInitialSlots : m_slots.size();
  while (slots < total * 2) slots *= 2;
  if (slots != m_slots.size()) m_slots.assign(slots, Slot());
  for (const Source& source : sources) {
    if (source.second) AddSource(source.first, *source.second);
  }
  SortByIndex();
  m_builtFrom = sources;
}

void CommodityTable::Clear() {
  m_records.clear();
  std::fill(m_slots.begin(), m_slots.end(), Slot());
  m_indexed = 0;
  m_builtFrom.clear();
}

long CommodityTable::Find(const CommoditySummary& commodity) const {
  if (m_slots.empty()) return -1;
  const std::size_t mask = m_slots.size() - 1;
  const auto hash = static_cast<uint32_t>(commodity.key_hash);
  // Linear probing from the hash's low bits. Index keeps at least half the slots free, so the loop
  // always reaches a free slot.
  for (std::size_t slot = commodity.key_hash & mask;; slot = (slot + 1) & mask) {
    const Slot& candidate = m_slots[slot];
    if (candidate.entry == 0) return -1;
    // Only the low 32 bits of the hash are stored, so a match still needs the type and texts
    // compared.
    if (candidate.hash != hash) continue;
    const tagCommodityInfo& record = m_records[candidate.entry - 1];
    if (RecordType(record) == commodity.security_type &&
        FieldEquals(record.commodity_no, commodity.commodity_no) &&
        FieldEquals(record.main_contract_no, commodity.main_contract_no)) {
      return static_cast<long>(candidate.entry - 1);
    }
  }
}

void CommodityTable::Index(std::size_t position) {
  // Grows before inserting, so the index is at most half full after this entry.
  if ((m_indexed + 1) * 2 > m_slots.size()) GrowIndex();
  const tagCommodityInfo& record = m_records[position];
  const std::size_t mask = m_slots.size() - 1;
  // Hashes the texts as stored, with the type read back as signed 16 bits, like the key Find
  // compares.
  const std::size_t hash = CommodityKeyHash(FieldText(record.commodity_no),
                                            FieldText(record.main_contract_no), RecordType(record));
  std::size_t slot = hash & mask;
  while (m_slots[slot].entry != 0) slot = (slot + 1) & mask;
  m_slots[slot] = Slot{static_cast<uint32_t>(position + 1), static_cast<uint32_t>(hash)};
  ++m_indexed;
}

void CommodityTable::GrowIndex() {
  const std::vector<Slot> old = std::move(m_slots);
  m_slots.assign(old.empty() ? kInitialSlots : old.size() * 2, Slot());
  m_indexed = 0;
  for (const Slot& slot : old) {
    if (slot.entry != 0) Index(slot.entry - 1);
  }
}

void CommodityTable::AddSource(int sourceId, const CommoditySummaries& commodities) {
  // Each step clears m_builtFrom, so it names snapshots only after a full rebuild.
  m_builtFrom.clear();
  for (const CommoditySummary& commodity : commodities) {
    const long found = Find(commodity);
    if (found >= 0) {
      int32_t* slots = m_records[static_cast<std::size_t>(found)].source_ids;
      // When all kMaxSourcesPerCommodity slots are taken, the source id is not recorded.
      for (int slot = 0; slot < kMaxSourcesPerCommodity; ++slot) {
        if (slots[slot] == 0) {
          slots[slot] = sourceId;
          break;
        }
      }
      continue;
    }

    tagCommodityInfo record;
    // Zero-filled first, so texts that do not fit stay empty and unused source slots read 0.
    std::memset(&record, 0, sizeof(record));
    record.security_type = static_cast<uint16_t>(commodity.security_type);
    const bool numberFits = CopyFittingText(record.commodity_no, commodity.commodity_no);
    CopyFittingText(record.main_contract_no, commodity.main_contract_no);
    CopyFittingText(record.commodity_name, commodity.commodity_name_ansi);
    record.mini_ticker_size = commodity.mini_ticker_size;
    record.contract_size = commodity.contract_size;
    record.index = commodity.index;
    record.dot_size = commodity.dot_size;
    record.source_ids[0] = sourceId;
    m_records.push_back(record);
    // A record whose commodity number was left empty matches nothing
    // later; one whose main contract was left empty matches by the
    // empty text it holds.
    if (numberFits) Index(m_records.size() - 1);
  }
}

void CommodityTable::SortByIndex() {
  // Sort small keys and move each 196-byte record once.
  std::vector<uint64_t>& order = m_sortOrder;
  order.clear();
  for (std::size_t position = 0; position < m_records.size(); ++position) {
    // XOR with the sign bit maps signed order onto unsigned: -1 becomes 0x7FFFFFFF and 0 becomes
    // 0x80000000, so -1 sorts first. The position in the low half breaks ties, so equal indexes
    // keep merge order.
    const uint32_t biased = static_cast<uint32_t>(m_records[position].index) ^ 0x80000000u;  // signed order
    order.push_back(static_cast<uint64_t>(biased) << 32 | position);
  }
  std::sort(order.begin(), order.end());
  m_sortBuffer.clear();
  m_sortBuffer.reserve(m_records.size());
  // The low 32 bits of each key give the record's old position.
  for (uint64_t key : order) m_sortBuffer.push_back(m_records[static_cast<uint32_t>(key)]);
  m_records.swap(m_sortBuffer);
  // Positions have moved: the index starts afresh.
  std::fill(m_slots.begin(), m_slots.end(), Slot());
  m_indexed = 0;
  m_builtFrom.clear();
}

int CommodityTable::CopyTo(tagCommodityInfo* out, int capacity) const {
  if (out == nullptr || capacity <= 0) return 0;
  const std::size_t count = std::min(static_cast<std::size_t>(capacity), m_records.size());
  if (count > 0) std::memcpy(out, m_records.data(), count * sizeof(tagCommodityInfo));
  return static_cast<int>(count);
}

}  // namespace halvern::data

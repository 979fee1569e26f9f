#include "ContractStore.h"

namespace {

std::string_view SecurityTypeName(int securityType) {
  if (!nsquote::EnumSecurityType_IsValid(securityType)) return std::string_view();
  return nsquote::EnumSecurityType_Name(static_cast<nsquote::EnumSecurityType>(securityType));
}

// Whether `code` names `record` the way a quote names its contract: the
// code up to its last "_" is the record's security type name, "_" and
// commodity number, and the rest is its contract number.
bool CodeNames(const StoreContract& record, std::string_view code) {
  const std::size_t last = code.rfind('_');
  if (last == std::string_view::npos || code.substr(last + 1) != record.contract_no) return false;
  const std::string_view type = SecurityTypeName(record.security_type);
  const std::string_view key = code.substr(0, last);
  return key.size() == type.size() + 1 + record.commodity_no.size() && key.substr(0, type.size()) == type &&
         key[type.size()] == '_' && key.substr(type.size() + 1) == record.commodity_no;
}

const std::deque<nsquote::QuoteDetailField> kNoHistory;
const std::vector<nsquote::KlineDataField> kNoBars;

}  // namespace

StoreContract::StoreContract(const StoreContract& other)
    : exchange_no(other.exchange_no),
      commodity_no(other.commodity_no),
      commodity_name(other.commodity_name),
      contract_no(other.contract_no),
      security_type(other.security_type),
      dot_size(other.dot_size),
      subscribed(other.subscribed),
      loaded(other.loaded),
      seconds(other.seconds),
      bar_complete(other.bar_complete),
      data(other.data ? std::make_unique<ContractData>(*other.data) : nullptr) {}

StoreContract& StoreContract::operator=(const StoreContract& other) {
  if (this != &other) *this = StoreContract(other);
  return *this;
}

ContractData& StoreContract::Data() {
  if (!data) data = std::make_unique<ContractData>();
  return *data;
}

void ContractData::AppendBar(std::size_t slot, const nsquote::KlineDataField& bar) {
  std::vector<nsquote::KlineDataField>& bars = klines[slot];
  if (bars.size() >= kSlotCopyLimit[slot]) {
    bars.erase(bars.begin(), bars.end() - static_cast<std::ptrdiff_t>(kSlotCopyLimit[slot] - 1));
  }
  bars.push_back(bar);
}

const std::deque<nsquote::QuoteDetailField>& StoreContract::History() const {
  return data ? data->history : kNoHistory;
}

const std::vector<nsquote::KlineDataField>& StoreContract::Klines(std::size_t slot) const {
  return data ? data->klines[slot] : kNoBars;
}

namespace {

// FNV-1a, fed piece by piece: the hash of a record's code is built from its
// numbers without building the code itself.
constexpr std::uint64_t kHashStart = 14695981039346656037ULL;
std::uint64_t HashMore(std::uint64_t hash, std::string_view bytes) {
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::uint64_t CodeHash(const StoreContract& record) {
  std::uint64_t hash = HashMore(kHashStart, SecurityTypeName(record.security_type));
  hash = HashMore(hash, "_");
  hash = HashMore(hash, record.commodity_no);
  hash = HashMore(hash, "_");
  return HashMore(hash, record.contract_no);
}

// The numbers with a separator that a number may hold too: the full
// comparison of a hit keeps ("A", "B_C") and ("A_B", "C") apart.
std::uint64_t NumbersHash(std::string_view commodityNo, std::string_view contractNo) {
  return HashMore(HashMore(HashMore(kHashStart, commodityNo), "_"), contractNo);
}

// The slot count for `records` records: a power of two, at most half full.
std::size_t TableSize(std::size_t records) {
  std::size_t size = 16;
  while (size < 2 * records) size *= 2;
  return size;
}

}  // namespace

template <typename Matches>
StoreContract* ContractIndex::Find(const std::vector<Slot>& table, std::uint64_t hash, Matches&& matches) {
  if (table.empty()) return nullptr;
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = table[i];
    if (slot.record == nullptr) return nullptr;
    if (slot.hash == hash && matches(*slot.record)) return slot.record;
  }
}

template <typename Matches>
void ContractIndex::Insert(std::vector<Slot>& table, std::uint64_t hash, StoreContract* record,
                           Matches&& matches) {
  const std::size_t mask = table.size() - 1;
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = table[i];
    if (slot.record == nullptr) {
      slot.hash = hash;
      slot.record = record;
      return;
    }
    if (slot.hash == hash && matches(*slot.record)) return;  // an earlier record keeps the key
  }
}

void ContractIndex::Clear() {
  byCode_.clear();
  byCode_.shrink_to_fit();
  byNumbers_.clear();
  byNumbers_.shrink_to_fit();
}

void ContractIndex::Rebuild(std::vector<StoreCommodity>& store) {
  std::size_t records = 0;
  for (const StoreCommodity& commodity : store) records += commodity.contracts.size();
  byCode_.assign(TableSize(records), Slot());
  byNumbers_.assign(TableSize(records), Slot());
  for (StoreCommodity& commodity : store) {
    for (StoreContract& record : commodity.contracts) {
      // A contract number with "_" in it can never be the part after a
      // code's last "_": no quote names such a record.
      if (record.contract_no.find('_') == std::string::npos) {
        Insert(byCode_, CodeHash(record), &record, [&](const StoreContract& other) {
          return other.security_type == record.security_type && other.commodity_no == record.commodity_no &&
                 other.contract_no == record.contract_no;
        });
      }
      Insert(byNumbers_, NumbersHash(record.commodity_no, record.contract_no), &record,
             [&](const StoreContract& other) {
               return other.commodity_no == record.commodity_no && other.contract_no == record.contract_no;
             });
    }
  }
}

StoreContract* ContractIndex::ByCode(std::string_view code) const {
  return Find(byCode_, HashMore(kHashStart, code),
              [&](const StoreContract& r) { return CodeNames(r, code); });
}

StoreContract* ContractIndex::ByNumbers(std::string_view commodityNo, std::string_view contractNo) const {
  return Find(byNumbers_, NumbersHash(commodityNo, contractNo), [&](const StoreContract& r) {
    return r.commodity_no == commodityNo && r.contract_no == contractNo;
  });
}

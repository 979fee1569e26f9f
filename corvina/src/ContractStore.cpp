#include "ContractStore.h"

#include <functional>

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

const std::deque<nsquote::QuoteDetailField>& StoreContract::History() const {
  return data ? data->history : kNoHistory;
}

const std::vector<nsquote::KlineDataField>& StoreContract::Klines(std::size_t slot) const {
  return data ? data->klines[slot] : kNoBars;
}

std::size_t ContractIndex::NumbersHash(std::string_view commodityNo, std::string_view contractNo) {
  const std::hash<std::string_view> hash;
  // The lengths keep ("AB", "C") and ("A", "BC") apart.
  return hash(commodityNo) * 31 + hash(contractNo) + commodityNo.size();
}

void ContractIndex::Clear() {
  byCode_.clear();
  byNumbers_.clear();
}

void ContractIndex::Rebuild(std::vector<StoreCommodity>& store) {
  Clear();
  std::size_t records = 0;
  for (const StoreCommodity& commodity : store) records += commodity.contracts.size();
  byCode_.reserve(records);
  byNumbers_.reserve(records);
  const std::hash<std::string_view> hash;
  for (StoreCommodity& commodity : store) {
    for (StoreContract& record : commodity.contracts) {
      // A contract number with "_" in it can never be the part after a
      // code's last "_": no quote names such a record.
      const std::string code = record.ContractCode();
      if (record.contract_no.find('_') == std::string::npos && ByCode(code) == nullptr) {
        byCode_.emplace(hash(code), &record);
      }
      if (ByNumbers(record.commodity_no, record.contract_no) == nullptr) {
        byNumbers_.emplace(NumbersHash(record.commodity_no, record.contract_no), &record);
      }
    }
  }
}

StoreContract* ContractIndex::ByCode(std::string_view code) const {
  const auto range = byCode_.equal_range(std::hash<std::string_view>()(code));
  for (auto it = range.first; it != range.second; ++it) {
    if (CodeNames(*it->second, code)) return it->second;
  }
  return nullptr;
}

StoreContract* ContractIndex::ByNumbers(std::string_view commodityNo, std::string_view contractNo) const {
  const auto range = byNumbers_.equal_range(NumbersHash(commodityNo, contractNo));
  for (auto it = range.first; it != range.second; ++it) {
    if (it->second->commodity_no == commodityNo && it->second->contract_no == contractNo) return it->second;
  }
  return nullptr;
}

// Records of the quote session's contract store and the table of period
// slots. Every field of every record is guarded by the session's store lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "QuoteTypes.h"

// Period slots: 0 time-sharing, 1 to 4 the 1-, 5-, 15- and 30-minute bars,
// 5 the day bars. Periods 5 to 8 (hours) have no slot.
constexpr std::size_t kPeriodSlots = 6;
// Bar groups, one second counter and completion flag each: 1, 5, 15, 30
// minutes and day.
constexpr std::size_t kBarGroups = 5;

constexpr std::size_t kMaxQuoteHistory = 1000;
constexpr std::size_t kTimeSharingCopyLimit = 500;
constexpr std::size_t kCandleCopyLimit = 50;
// The newest bars of a history answer that go to the main window.
constexpr std::size_t kChartHandOverLimit = 500;

constexpr std::array<int, kPeriodSlots> kSlotPeriod = {0,
                                                       nsquote::KLINE_1MIN,
                                                       nsquote::KLINE_5MIN,
                                                       nsquote::KLINE_15MIN,
                                                       nsquote::KLINE_30MIN,
                                                       nsquote::KLINE_1DAY};
constexpr std::array<std::size_t, kPeriodSlots> kSlotCopyLimit = {kTimeSharingCopyLimit, kCandleCopyLimit,
                                                                  kCandleCopyLimit,      kCandleCopyLimit,
                                                                  kCandleCopyLimit,      kCandleCopyLimit};
constexpr std::array<std::uint64_t, kBarGroups> kGroupSeconds = {60, 300, 900, 1800, 86400};

// The slot of a period, or -1 when the period has none.
int SlotOfPeriod(int period);

// What a contract gathers from quotes and history answers: made when the
// first quote or history answer for the contract is taken, so that a
// contract that never gets one costs only its names, flags and counters (a
// details answer may list millions of contracts).
struct ContractData {
  std::deque<nsquote::QuoteDetailField> history;  // oldest first
  // The newest quote that the session's filter let through (it may still be
  // queued for the quote thread); the filter judges the next quote by it.
  nsquote::QuoteDetailField last_accepted;
  bool has_accepted = false;
  std::array<std::vector<nsquote::KlineDataField>, kPeriodSlots> klines;  // oldest first
  // The bar being built per slot; slot 1 shares slot 0's and is never used.
  std::array<nsquote::KlineDataField, kPeriodSlots> current_klines;

  // Appends a completed bar to a slot, keeping no more bars than a copy of
  // the slot ever takes (kSlotCopyLimit).
  void AppendBar(std::size_t slot, const nsquote::KlineDataField& bar);
};

// One contract of the store.
struct StoreContract {
  StoreContract() = default;
  // Copies carry a copy of the gathered data (the history and the bars).
  StoreContract(const StoreContract& other);
  StoreContract& operator=(const StoreContract& other);
  StoreContract(StoreContract&&) noexcept = default;
  StoreContract& operator=(StoreContract&&) noexcept = default;
  ~StoreContract() = default;

  std::string exchange_no;
  std::string commodity_no;
  std::string commodity_name;
  std::string contract_no;  // empty in the placeholder of a commodity without contracts
  int security_type = 0;
  std::uint32_t dot_size = 0;
  bool subscribed = false;
  std::array<bool, kPeriodSlots> loaded{};
  std::array<std::uint64_t, kBarGroups> seconds{};
  std::array<bool, kBarGroups> bar_complete{};
  // Null until the contract's first quote or history answer.
  std::unique_ptr<ContractData> data;

  // The gathered data, made at the first call.
  ContractData& Data();
  // Empty when nothing has been gathered yet.
  const std::deque<nsquote::QuoteDetailField>& History() const;
  const std::vector<nsquote::KlineDataField>& Klines(std::size_t slot) const;

  std::string ContractCode() const { return MakeContractCode(security_type, commodity_no, contract_no); }
};

// One commodity of the store: the server's description and its contracts.
struct StoreCommodity {
  nsquote::CommodityField commodity;
  std::vector<StoreContract> contracts;  // in the order of the contract list
};

// Finds records of a store without walking it: by contract code (quotes,
// history and subscription answers) and by commodity and contract number
// (the windows and the quote thread). It holds pointers into the store, so
// the owner rebuilds it after every change to the store's shape; lookups
// then cost one hash and one comparison, whatever the store's size. The
// caller holds the store lock for every call.
class ContractIndex {
 public:
  void Rebuild(std::vector<StoreCommodity>& store);
  void Clear();
  // The first record in store order whose commodity's key (security type
  // name, "_", commodity number) is the code up to its last "_" and whose
  // contract number is the rest; null when none.
  StoreContract* ByCode(std::string_view code) const;
  // The first record in store order with these numbers (the security type
  // plays no part); null when none.
  StoreContract* ByNumbers(std::string_view commodityNo, std::string_view contractNo) const;

 private:
  // An open-addressing table: a slot holds a key's hash and the first
  // record of that key, and a hit is compared in full, so two keys with the
  // same hash never mix. Flat, so that millions of records cost no
  // allocation each and a look-up touches one or two cache lines.
  struct Slot {
    std::uint64_t hash = 0;
    StoreContract* record = nullptr;
  };
  template <typename Matches>
  static StoreContract* Find(const std::vector<Slot>& table, std::uint64_t hash, Matches&& matches);
  // Adds `record` unless a record of the same key is there already.
  template <typename Matches>
  static void Insert(std::vector<Slot>& table, std::uint64_t hash, StoreContract* record, Matches&& matches);

  std::vector<Slot> byCode_;
  std::vector<Slot> byNumbers_;
};

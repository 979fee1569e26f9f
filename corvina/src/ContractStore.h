// Records of the quote session's contract store and the table of period
// slots. Every field of every record is guarded by the session's store lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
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

// One contract of the store.
struct StoreContract {
  std::string exchange_no;
  std::string commodity_no;
  std::string commodity_name;
  std::string contract_no;  // empty in the placeholder of a commodity without contracts
  int security_type = 0;
  std::uint32_t dot_size = 0;
  bool subscribed = false;
  std::deque<nsquote::QuoteDetailField> history;  // oldest first
  // The newest quote that the session's filter let through (it may still be
  // queued for the quote thread); the filter judges the next quote by it.
  nsquote::QuoteDetailField last_accepted;
  bool has_accepted = false;
  std::array<std::vector<nsquote::KlineDataField>, kPeriodSlots> klines;  // oldest first
  // The bar being built per slot; slot 1 shares slot 0's and is never used.
  std::array<nsquote::KlineDataField, kPeriodSlots> current_klines;
  std::array<bool, kPeriodSlots> loaded{};
  std::array<std::uint64_t, kBarGroups> seconds{};
  std::array<bool, kBarGroups> bar_complete{};

  std::string ContractCode() const { return MakeContractCode(security_type, commodity_no, contract_no); }
};

// One commodity of the store: the server's description and its contracts.
struct StoreCommodity {
  nsquote::CommodityField commodity;
  std::vector<StoreContract> contracts;  // in the order of the contract list
};

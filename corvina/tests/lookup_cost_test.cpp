// What one quote or one subscription answer costs the desktop program in a
// store of many contracts, counted in heap allocations: a look-up that walks
// the store builds a key for every commodity or row it passes (the numbers
// here are too long for a string's inline buffer), one through an index
// builds none. Counting keeps those tests free of timing; the look-up by
// numbers, which a walk makes without a key, is measured against a walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>

#include "Halvern.h"
#include "QCommodityListWidget.h"
#include "WindowFixture.h"

namespace {
std::atomic<std::size_t> g_allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

using namespace fixture;

constexpr int kCommodities = 1000;
constexpr int kQuotes = 100;
// Far below the one key per commodity that a walk builds.
constexpr std::size_t kAllocationsPerQuote = 10;

// A number longer than a string's inline buffer.
std::string CommodityNumber(int i) { return "LONGCOMMODITYNUMBER" + std::to_string(10000 + i); }

nsquote::RspQryCommodityDetailField LongNumberedMarket() {
  nsquote::RspQryCommodityDetailField details;
  for (int i = 0; i < kCommodities; ++i) {
    nsquote::CommodityField* commodity = details.add_commodity_list();
    commodity->set_security_type(nsquote::FO);
    commodity->set_commodity_no(CommodityNumber(i));
    commodity->set_commodity_name("c");
    auto* contract = commodity->add_contract_no_list();
    contract->set_contract_no("2501");
    contract->set_flags(1);
  }
  return details;
}

std::string LastCode() { return MakeContractCode(nsquote::FO, CommodityNumber(kCommodities - 1), "2501"); }

class LookupCostTest : public WidgetTest {
 protected:
  LookupCostTest() : market(kShortWaitMs, kNoTickTask) {
    market.Await(Halvern::Awaited::kCommodityDetails);
    market.OnQryCommodityDetailRsp(LongNumberedMarket(), Param());
  }

  template <typename Work>
  std::size_t AllocationsOf(Work&& work) {
    const std::size_t before = g_allocations.load();
    work();
    return g_allocations.load() - before;
  }

  Halvern market;
};

TEST_F(LookupCostTest, AQuoteOrAnAnswerCostsTheSameWhateverTheStoreHolds) {
  QCommodityListWidget list(nullptr, &market);
  ASSERT_EQ(list.Rows().size(), static_cast<std::size_t>(kCommodities));
  // A quote of the last contract with no price: found, then dropped by the
  // filter, so nothing but the look-up allocates.
  nsquote::QuoteDetailField lastContract = Quote(LastCode(), 0, 1);
  nsquote::QuoteDetailField unknown = Quote("FO_NOSUCHLONGCOMMODITYNUMBER_2501", 100, 1);
  nsquote::QuoteDetailField priced = Quote(LastCode(), 100, 1);

  struct Case {
    const char* what;
    std::function<void()> work;
    std::size_t bound;
  };
  const Case cases[] = {
      {"quotes of a code the store does not hold", [&] { Push(market, unknown); }, kAllocationsPerQuote},
      {"quotes of the last contract", [&] { Push(market, lastContract); }, kAllocationsPerQuote},
      {"the list's row of the last contract", [&] { list.Update(priced); }, kAllocationsPerQuote},
  };
  for (const Case& c : cases) {
    const std::size_t allocations = AllocationsOf([&] {
      for (int i = 0; i < kQuotes; ++i) c.work();
    });
    EXPECT_LE(allocations, kQuotes * c.bound) << c.what;
  }
  EXPECT_EQ(list.Rows().back().quote.last(), 100);
  EXPECT_EQ(market.PendingCount(), 0u);
}

// A walk by commodity and contract number compares the numbers in place and
// allocates nothing, so this look-up is measured against such a walk over
// the same store, in the same run: the ratio, not the time, is bounded.
TEST_F(LookupCostTest, ALookUpByNumbersDoesNotWalkTheStore) {
  const std::string commodityNo = CommodityNumber(kCommodities - 1);
  const std::string contractNo = "2501";
  constexpr int kLookUps = 2000;
  constexpr int kRounds = 7;
  // The store order's walk, as a look-up without an index makes it.
  auto walk = [&]() -> const StoreContract* {
    const StoreContract* found = nullptr;
    market.VisitStore([&](const StoreCommodity& commodity) {
      if (found != nullptr || commodity.commodity.commodity_no() != commodityNo) return;
      for (const StoreContract& record : commodity.contracts) {
        if (record.contract_no == contractNo) {
          found = &record;
          return;
        }
      }
    });
    return found;
  };
  auto lookUp = [&]() -> const StoreContract* {
    std::lock_guard<std::mutex> lock(market.StoreMutex());
    return market.FindContract(commodityNo, contractNo);
  };
  ASSERT_NE(lookUp(), nullptr);
  ASSERT_EQ(lookUp(), walk());
  // The fastest of several rounds of each, taken in turn: a pause of the
  // machine lengthens a round, never shortens one.
  auto fastest = [&](const std::function<const StoreContract*()>& find, std::chrono::nanoseconds& best) {
    const auto start = std::chrono::steady_clock::now();
    std::uintptr_t sink = 0;
    for (int i = 0; i < kLookUps; ++i) sink ^= reinterpret_cast<std::uintptr_t>(find());
    const auto took = std::chrono::steady_clock::now() - start;
    best = std::min<std::chrono::nanoseconds>(best, took);
    return sink;
  };
  std::chrono::nanoseconds lookUps = std::chrono::nanoseconds::max();
  std::chrono::nanoseconds walks = std::chrono::nanoseconds::max();
  for (int round = 0; round < kRounds; ++round) {
    EXPECT_EQ(fastest(lookUp, lookUps), fastest(walk, walks));
  }
  // A walk passes 1,000 commodities; the index hashes and compares one key.
  EXPECT_LT(lookUps.count() * 5, walks.count())
      << kLookUps << " look-ups took " << lookUps.count() << " ns, as many walks " << walks.count() << " ns";
}

TEST_F(LookupCostTest, ASubscriptionAnswerThatFailsEveryContractCostsInProportionToTheStore) {
  // Newest first: a walk in store order passes every commodity still there
  // before it finds the one it looks for.
  nsquote::RspSubscribedField answer;
  for (int i = kCommodities - 1; i >= 0; --i) {
    auto* failed = answer.add_fail_list();
    failed->set_contract_code(MakeContractCode(nsquote::FO, CommodityNumber(i), "2501"));
    failed->set_err_msg("refused");
  }
  market.Await(Halvern::Awaited::kSubscription);
  const std::size_t allocations = AllocationsOf([&] { market.OnSubscribeRsp(answer, Param()); });
  EXPECT_TRUE(market.CopyStore().empty());
  // A few per contract (the set of failed records, the index rebuilt), not
  // one per contract and failed code.
  EXPECT_LE(allocations, static_cast<std::size_t>(kCommodities) * kAllocationsPerQuote);
}

}  // namespace

// The library's quote delivery thread: quotes reach the host callback on one
// worker in the order posted, the callback is read when a quote is
// delivered, and a stop ends even a batch in progress and leaves nothing for
// the next start.
#include "QuoteDelivery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/HalvernTestSupport.h"
#include "testsupport/Files.h"
#include "wyncote/Logger.h"

namespace halvern {
namespace {

using namespace std::chrono_literals;

constexpr int kPosted = 2000;

// What the host callbacks saw; host callbacks are plain C functions.
struct Seen {
  std::mutex mutex;
  std::vector<double> sequences;
  std::vector<std::thread::id> threads;
  // The first quote waits in the gated callback until the test opens it.
  std::atomic<bool> entered{false};
  std::atomic<bool> open{false};
};
Seen* g_seen = nullptr;

void Record(const tagQuoteData* quote) {
  const double sequence = quote->volume;  // a packed field: copied, not bound
  std::lock_guard<std::mutex> lock(g_seen->mutex);
  g_seen->sequences.push_back(sequence);
  g_seen->threads.push_back(std::this_thread::get_id());
}

void GatedRecord(const tagQuoteData* quote) {
  g_seen->entered = true;
  test::WaitUntil([] { return g_seen->open.load(); });
  Record(quote);
}

std::size_t SeenCount() {
  std::lock_guard<std::mutex> lock(g_seen->mutex);
  return g_seen->sequences.size();
}

void Post(int sequence) {
  tagQuoteData record{};
  record.volume = sequence;
  DeliverQuote(record);
}

class QuoteDeliveryTest : public ::testing::Test {
 protected:
  void SetUp() override { g_seen = &m_seen; }
  void TearDown() override {
    m_seen.open = true;
    StopQuoteDelivery();
    SetQuoteCallback(nullptr);
    g_seen = nullptr;
  }
  Seen m_seen;
};

TEST_F(QuoteDeliveryTest, OneWorkerInPostingOrderWithTheCallbackReadOnDelivery) {
  StartQuoteDelivery();
  SetQuoteCallback(&GatedRecord);
  Post(0);
  ASSERT_TRUE(test::WaitUntil([this] { return m_seen.entered.load(); }));
  // Queued while the worker is held in the first callback, from two threads
  // one after the other; the callback changes before they are delivered.
  for (int sequence = 1; sequence < kPosted / 2; ++sequence) Post(sequence);
  std::thread([] {
    for (int sequence = kPosted / 2; sequence < kPosted; ++sequence) Post(sequence);
  }).join();
  SetQuoteCallback(&Record);
  m_seen.open = true;
  ASSERT_TRUE(test::WaitUntil([] { return SeenCount() >= kPosted; })) << SeenCount();
  // More quotes after the worker has had time to go idle. Nothing marks the
  // end of a drain; a quote that comes before it takes the path of a busy
  // worker, which the quotes above have taken already.
  std::this_thread::sleep_for(20ms);
  Post(kPosted);
  ASSERT_TRUE(test::WaitUntil([] { return SeenCount() >= kPosted + 1; }));

  std::lock_guard<std::mutex> lock(m_seen.mutex);
  ASSERT_EQ(m_seen.sequences.size(), static_cast<std::size_t>(kPosted + 1));
  for (int sequence = 0; sequence <= kPosted; ++sequence) {
    ASSERT_EQ(m_seen.sequences[static_cast<std::size_t>(sequence)], sequence);
  }
  EXPECT_NE(m_seen.threads.front(), std::this_thread::get_id());
  for (const auto& thread : m_seen.threads) ASSERT_EQ(thread, m_seen.threads.front());
}

TEST_F(QuoteDeliveryTest, StopEndsABatchBetweenQuotesAndAFreshStartKeepsNothing) {
  StartQuoteDelivery();
  SetQuoteCallback(&GatedRecord);
  for (int sequence = 0; sequence < kPosted; ++sequence) Post(sequence);
  ASSERT_TRUE(test::WaitUntil([this] { return m_seen.entered.load(); }));

  std::atomic<bool> stopReturned{false};
  std::thread stopper([&stopReturned] {
    StopQuoteDelivery();
    stopReturned = true;
  });
  // The stop has begun and waits for the callback in progress. Negative
  // check: room for a stop that wrongly returns; the stopper cannot say it
  // is inside the stop.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(stopReturned.load());
  m_seen.open = true;
  stopper.join();
  const std::size_t atStop = SeenCount();
  EXPECT_LT(atStop, static_cast<std::size_t>(kPosted)) << "the batch went on after the stop";
  Post(kPosted);  // no pool runs: dropped
  EXPECT_EQ(SeenCount(), atStop) << "nothing is delivered after the stop returned";

  // The fresh pool's first quote is the marker: a quote kept from before
  // (the one posted without a pool, or one the stopped pool had queued)
  // would come before it.
  StartQuoteDelivery();
  Post(kPosted + 1);
  ASSERT_TRUE(test::WaitUntil([this] {
    std::lock_guard<std::mutex> lock(m_seen.mutex);
    return !m_seen.sequences.empty() && m_seen.sequences.back() == kPosted + 1;
  }));
  std::lock_guard<std::mutex> lock(m_seen.mutex);
  ASSERT_EQ(m_seen.sequences.size(), atStop + 1) << "quotes of the stopped pool came through";
  EXPECT_EQ(m_seen.sequences.back(), kPosted + 1);
}

void RecordAndThrow(const tagQuoteData* quote) {
  Record(quote);
  throw std::runtime_error("host-callback-probe");
}

// A host quote callback that throws for every quote: every quote still
// reaches it, and its lines are bounded, not one per quote.
TEST_F(QuoteDeliveryTest, ACallbackThatAlwaysThrowsWritesABoundedLog) {
  CLogger* logger = CLogger::GetInstance();
  logger->EnableAsync(false);
  const std::string path = logger->CurrentDayFilePath();
  const std::size_t logStart = testsupport::ReadFile(path).size();
  StartQuoteDelivery();
  SetQuoteCallback(&RecordAndThrow);
  for (int sequence = 0; sequence < kPosted; ++sequence) Post(sequence);
  ASSERT_TRUE(test::WaitUntil([] { return SeenCount() >= kPosted; })) << SeenCount();
  StopQuoteDelivery();
  const std::string log = testsupport::ReadFile(path).substr(logStart);
  std::size_t lines = 0;
  for (std::size_t at = log.find("host-callback-probe"); at != std::string::npos;
       at = log.find("host-callback-probe", at + 1)) {
    ++lines;
  }
  EXPECT_GE(lines, 1u);
  EXPECT_LE(lines, 100u) << "one line per quote";
}

}  // namespace
}  // namespace halvern

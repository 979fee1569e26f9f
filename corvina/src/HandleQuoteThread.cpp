#include "HandleQuoteThread.h"

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "Halvern.h"
#include "wyncote/StringUtil.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace {

constexpr auto kIdleSleep = std::chrono::milliseconds(1);

// A bar group: its completion flag (and second counter), its current bar and
// the period slots it feeds. The time-sharing view and the 1-minute chart
// share one bar and one flag.
struct BarGroup {
  std::size_t flag;
  std::size_t currentBar;
  std::vector<std::size_t> periodSlots;
};

const BarGroup kBarGroupTable[] = {
    {0, 0, {0, 1}}, {1, 2, {2}}, {2, 3, {3}}, {3, 4, {4}}, {4, 5, {5}},
};

// QThread::wait() learns that run() has returned under Qt's own lock, which
// ThreadSanitizer cannot see when Qt is not built with it: run() marks its
// end and the destructor, once the thread has ended, takes that mark, so the
// sanitizer orders the thread's work before whatever the owner frees next.
void MarkThreadEnd([[maybe_unused]] HandleQuoteThread* thread) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(thread);
#endif
}
void TakeThreadEnd([[maybe_unused]] HandleQuoteThread* thread) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(thread);
#endif
}

std::uint64_t SystemSeconds() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count());
}

nsquote::EnumKLineType PeriodOfSlot(std::size_t slot) {
  return static_cast<nsquote::EnumKLineType>(kSlotPeriod[slot]);
}

}  // namespace

HandleQuoteThread::HandleQuoteThread(QObject* parent, Halvern* session)
    : QThread(parent),
      session_(session != nullptr ? session : Halvern::GetInstance()),
      clock_(SystemSeconds) {}

HandleQuoteThread::~HandleQuoteThread() {
  // The owner stops and waits for the loop before destroying the object; this
  // only makes sure a forgotten stop never leaves a thread running.
  running = false;
  wait();
  TakeThreadEnd(this);
}

void HandleQuoteThread::SetClock(Clock clock) { clock_ = std::move(clock); }

void HandleQuoteThread::run() {
  // `running` is the owner's: it sets it before start(), so a stop made right
  // after start() is never overwritten here.
  do {
    if (!ProcessNextQuote()) std::this_thread::sleep_for(kIdleSleep);
  } while (running);
  MarkThreadEnd(this);
}

bool HandleQuoteThread::ProcessNextQuote() {
  nsquote::QuoteDetailField quote;
  // The quote leaves the queue before the store lock is taken: the two locks
  // are never held together.
  if (!session_->TakePendingQuote(quote)) return false;
  emit OnRtnQuote(quote);
  HandleQuote(quote);
  return true;
}

void HandleQuoteThread::HandleQuote(const nsquote::QuoteDetailField& quote) {
  std::string commodityNo;
  std::string contractNo;
  const std::vector<std::string> pieces = Split(quote.contract_code(), '_');
  if (pieces.size() == 3) {
    commodityNo = pieces[1];
    contractNo = pieces[2];
  }

  std::lock_guard<std::mutex> lock(session_->StoreMutex());
  StoreContract* record = session_->FindContract(commodityNo, contractNo);
  if (record == nullptr) return;

  ContractData& data = record->Data();
  data.history.push_back(quote);
  if (data.history.size() > kMaxQuoteHistory) data.history.pop_front();

  const double delta = quote.volume() - Halvern::PreviousVolume(*record);
  const std::uint64_t now = clock_();
  const std::string code = record->ContractCode();
  const double last = quote.last();

  for (const BarGroup& group : kBarGroupTable) {
    bool anyLoaded = false;
    for (std::size_t slot : group.periodSlots) anyLoaded = anyLoaded || record->loaded[slot];
    if (!anyLoaded) continue;

    nsquote::KlineDataField& bar = data.current_klines[group.currentBar];
    if (record->bar_complete[group.flag]) {
      if (bar.open() > 0) {
        for (std::size_t slot : group.periodSlots) {
          if (!record->loaded[slot]) continue;
          data.AppendBar(slot, bar);
          emit NewKline(code, PeriodOfSlot(slot));
        }
      }
      bar.set_open(last);
      bar.set_high(last);
      bar.set_low(last);
      bar.set_close(last);
      bar.set_time_flag(now);
      bar.set_volume(delta);
      record->bar_complete[group.flag] = false;
      continue;
    }

    if (bar.open() == 0) {
      bar.set_open(last);
      bar.set_high(last);
      bar.set_low(last);
      bar.set_close(last);
      bar.set_volume(delta);
    } else {
      if (last > bar.high()) bar.set_high(last);
      if (last < bar.low()) bar.set_low(last);
      bar.set_close(last);
      bar.set_volume(bar.volume() + delta);
    }
    bar.set_time_flag(now);
    for (std::size_t slot : group.periodSlots) {
      if (record->loaded[slot]) emit LatestKlineUpdated(code, bar, PeriodOfSlot(slot));
    }
  }
}

// The quote thread: takes the quotes that the session accepted, one at a
// time, announces each, appends it to its contract's history and builds the
// live bars of every loaded period.
#pragma once

#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "QuoteTypes.h"

class Halvern;

class HandleQuoteThread : public QThread {
  Q_OBJECT

 public:
  // Seconds since 1970-01-01 UTC; bars are stamped with it.
  using Clock = std::function<std::uint64_t()>;

  // `session` null: the program's session singleton.
  explicit HandleQuoteThread(QObject* parent = nullptr, Halvern* session = nullptr);
  // Clears `running` and waits for the loop, should the owner not have.
  ~HandleQuoteThread() override;

  // The loop runs while this is true (its first pass always runs). The owner
  // sets it before start() and clears it to stop, then waits (QThread::wait)
  // for run to return; run() itself never writes it.
  std::atomic<bool> running{false};

  // Replaces the system clock used for bar times.
  void SetClock(Clock clock);

  // One pass of the loop without its idle sleep: takes the oldest pending
  // quote and handles it. False when none was pending. run() calls it; tests
  // call it to drive the thread's work on their own thread.
  bool ProcessNextQuote();

 signals:
  void LatestKlineUpdated(std::string cnt_code, nsquote::KlineDataField kline, nsquote::EnumKLineType type);
  void OnRtnQuote(nsquote::QuoteDetailField quote);
  void NewKline(std::string cnt_code, nsquote::EnumKLineType type);

 protected:
  void run() override;

 private:
  void HandleQuote(const nsquote::QuoteDetailField& quote);

  Halvern* session_;
  Clock clock_;
};

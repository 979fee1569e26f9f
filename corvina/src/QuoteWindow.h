// What the quote session needs of the main window, so that the session can be
// built and tested without widgets.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "QuoteTypes.h"

class IQuoteWindow {
 public:
  virtual ~IQuoteWindow() = default;

  // The contract code on screen ("" before the first contract is shown).
  // Called on the quote API's I/O thread while the GUI thread may replace
  // the code, so implementations must guard it (GuardedContractCode does).
  virtual std::string CurrentContractCode() const = 0;

  // History bars of contract `cnt_code`, which was on screen when the answer
  // came in. Called on the quote API's I/O thread with the session's store
  // lock held: it must not wait for the GUI thread, only pass the bars on (a
  // queued signal). The code travels with the bars because the user may
  // switch contracts before they are drawn: the GUI thread drops bars whose
  // code is no longer the one on screen.
  virtual void UpdateChartData(std::string cnt_code, std::vector<nsquote::KlineDataField> vtKlines,
                               nsquote::EnumKLineType type) = 0;
};

// The main window's current contract code, written on the GUI thread and read
// on the I/O thread.
class GuardedContractCode {
 public:
  std::string Get() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return code_;
  }
  void Set(std::string code) {
    std::lock_guard<std::mutex> lock(mutex_);
    code_ = std::move(code);
  }

 private:
  mutable std::mutex mutex_;
  std::string code_;
};

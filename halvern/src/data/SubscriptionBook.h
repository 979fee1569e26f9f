// The codes a session still has to subscribe and those a server confirmed,
// and what a subscription answer does to them.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "yb.pb.zentrel2.pb.h"

namespace halvern::data {

using yb::pb::zentrel2::RspSubscribedField;

// Texts a subscription answer produces (UTF-8, like the rest of the library's
// own texts until they are reported). A flag is false when its list was empty,
// and then nothing is logged or reported for it.
struct SubscriptionAnswerReport {
  bool hasConfirmed = false;
  bool hasRefused = false;
  std::string confirmedText;  // "订阅成功列表[" + each code + " " + "]"
  std::string refusedText;    // "订阅失败列表[" + each code + " " + "]"
};

// title + every code followed by one blank + "]".
std::string FormatCodeList(std::string_view title, const std::vector<std::string>& codes);

// Thread-safe; its lock is the session's subscription lock.
class SubscriptionBook {
 public:
  // A new details answer: every commodity is pending again, confirmations
  // are forgotten.
  void Reset(std::vector<std::string> pendingCodes);

  bool HasPending() const;

  // The pending entries that end in "_0", without that suffix, in order:
  // what one subscription request carries. The lists are not changed.
  std::vector<std::string> CodesToSend() const;

  // Calls send(codes) with the codes of CodesToSend() while holding the
  // lock, so that no answer is applied half-way through a request; does not
  // call it when there is nothing to send. Returns the codes passed.
  template <class Send>
  std::vector<std::string> SendPending(Send&& send) {
    std::lock_guard<std::mutex> lock(m_subscribeMutex);
    std::vector<std::string> codes = CodesToSendLocked();
    if (!codes.empty()) send(codes);
    return codes;
  }

  // A subscription answer: confirmed codes move from the pending list to
  // the subscribed list, refused ones leave the pending list; codes
  // matching no pending entry are still listed in the texts. An answer
  // with a non-zero error code changes nothing and reports nothing, so the
  // codes are asked for again.
  SubscriptionAnswerReport ApplyAnswer(const RspSubscribedField& answer, int errorCode = 0);

  std::vector<std::string> Pending() const;
  std::vector<std::string> Subscribed() const;

 private:
  std::vector<std::string> CodesToSendLocked() const;

  mutable std::mutex m_subscribeMutex;
  std::vector<std::string> m_subscribedCodes;
  std::vector<std::string> m_pendingCodes;
};

}  // namespace halvern::data

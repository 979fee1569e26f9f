// The codes a session still has to subscribe and those a server confirmed,
// and what a subscription answer does to them.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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

// A text that lists codes (a log line and a status report) names at most
// this many of them, and at most this many bytes of them; the rest are
// counted.
constexpr std::size_t kMaxListedCodes = 100;
constexpr std::size_t kMaxListedCodeBytes = 4096;

// title + every code (escaped as TextForLog does: codes come from the server)
// followed by one blank + "]"; past the bounds above,
// title + the first codes, each followed by one blank, + "(N more)]".
std::string FormatCodeList(std::string_view title, const std::vector<std::string>& codes);

// Thread-safe; its lock is the session's subscription lock. An answer is
// applied in time linear in its own length, whatever the number of pending
// codes: each code is found through an index from code to its pending
// entries, oldest first.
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
  static constexpr std::size_t kNoEntry = static_cast<std::size_t>(-1);
  // Pending entries of one code, oldest first: the first and the last of a
  // chain through PendingList::nextSameCode.
  struct CodeEntries {
    std::size_t first = kNoEntry;
    std::size_t last = kNoEntry;
  };
  // The pending list in order. A removed entry stays in place as a hole,
  // its text intact, until the next compaction; the index's keys view the
  // texts (the code without "_0") and are rebuilt whenever the texts move.
  struct PendingList {
    std::vector<std::string> entries;
    std::vector<bool> removed;
    std::vector<std::size_t> nextSameCode;
    std::size_t count = 0;  // entries not removed
    std::size_t holes = 0;
    std::unordered_map<std::string_view, CodeEntries> byCode;
  };

  // Builds the index of the entries that end in "_0".
  static void BuildIndex(PendingList& list);
  // Marks the oldest pending entry of `code` removed; returns its position,
  // or kNoEntry when no entry of the code is pending.
  static std::size_t TakeFirst(PendingList& list, std::string_view code);
  // Drops the holes once they outnumber the entries still pending, so its
  // cost is spread over the removals that made them.
  static void CompactIfSparse(PendingList& list);

  std::vector<std::string> CodesToSendLocked() const;

  mutable std::mutex m_subscribeMutex;
  std::vector<std::string> m_subscribedCodes;
  PendingList m_pending;
};

}  // namespace halvern::data

#include "data/SubscriptionBook.h"

#include <algorithm>

#include "StatusTexts.h"
#include "data/CommodityCodes.h"

namespace halvern::data {

namespace {

bool EndsWithPendingSuffix(const std::string& entry) {
  return entry.size() >= kPendingSuffix.size() &&
         std::string_view(entry).substr(entry.size() - kPendingSuffix.size()) == kPendingSuffix;
}

// Removes the first entry equal to code + "_0"; returns it through `removed`.
bool RemoveFirstPending(std::vector<std::string>& pending, const std::string& code, std::string* removed) {
  const auto sameCode = [&code](const std::string& entry) {
    return entry.size() == code.size() + kPendingSuffix.size() && EndsWithPendingSuffix(entry) &&
           entry.compare(0, code.size(), code) == 0;
  };
  const auto found = std::find_if(pending.begin(), pending.end(), sameCode);
  if (found == pending.end()) return false;
  if (removed != nullptr) *removed = std::move(*found);
  pending.erase(found);
  return true;
}

}  // namespace

std::string FormatCodeList(std::string_view title, const std::vector<std::string>& codes) {
  std::string text(title);
  for (const std::string& code : codes) {
    text += code;
    text += ' ';
  }
  text += ']';
  return text;
}

void SubscriptionBook::Reset(std::vector<std::string> pendingCodes) {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  m_pendingCodes = std::move(pendingCodes);
  m_subscribedCodes.clear();
}

bool SubscriptionBook::HasPending() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  return !m_pendingCodes.empty();
}

std::vector<std::string> SubscriptionBook::CodesToSend() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  return CodesToSendLocked();
}

std::vector<std::string> SubscriptionBook::CodesToSendLocked() const {
  std::vector<std::string> codes;
  codes.reserve(m_pendingCodes.size());
  for (const std::string& entry : m_pendingCodes) {
    if (EndsWithPendingSuffix(entry)) codes.push_back(entry.substr(0, entry.size() - kPendingSuffix.size()));
  }
  return codes;
}

SubscriptionAnswerReport SubscriptionBook::ApplyAnswer(const RspSubscribedField& answer, int errorCode) {
  SubscriptionAnswerReport report;
  if (errorCode != 0) return report;
  std::vector<std::string> confirmed(answer.succ_list().begin(), answer.succ_list().end());
  std::vector<std::string> refused;
  refused.reserve(static_cast<std::size_t>(answer.fail_list_size()));
  for (const auto& failure : answer.fail_list()) refused.push_back(failure.contract_code());
  {
    std::lock_guard<std::mutex> lock(m_subscribeMutex);
    for (const std::string& code : confirmed) {
      std::string entry;
      if (RemoveFirstPending(m_pendingCodes, code, &entry)) m_subscribedCodes.push_back(std::move(entry));
    }
    // A refused code is not kept anywhere: it is asked for again only
    // after the next details answer rebuilds the pending list.
    for (const std::string& code : refused) RemoveFirstPending(m_pendingCodes, code, nullptr);
  }
  report.hasConfirmed = !confirmed.empty();
  report.hasRefused = !refused.empty();
  if (report.hasConfirmed) report.confirmedText = FormatCodeList(text::kConfirmedTitle, confirmed);
  if (report.hasRefused) report.refusedText = FormatCodeList(text::kRefusedTitle, refused);
  return report;
}

std::vector<std::string> SubscriptionBook::Pending() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  return m_pendingCodes;
}

std::vector<std::string> SubscriptionBook::Subscribed() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  return m_subscribedCodes;
}

}  // namespace halvern::data

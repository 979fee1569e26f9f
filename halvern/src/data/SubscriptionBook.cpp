/*
 * Keeps the pending list as an ordered vector of entries plus an index from code to that code's
 * entries, so an answer removes each code through a hash lookup instead of a scan. Reset builds a
 * new list and index outside the lock and swaps it in. ApplyAnswer copies the answer's codes
 * first; then, under the lock, it takes the oldest pending entry of each code, copies confirmed
 * ones to the subscribed list, and compacts when holes outnumber live entries. The index's keys
 * are string_views into entry texts, so removed entries keep their text and every move of texts is
 * followed by BuildIndex.
 */
#include "data/SubscriptionBook.h"

#include <utility>

#include "StatusTexts.h"
#include "data/CommodityCodes.h"
#include "wyncote/StringUtil.h"

namespace halvern::data {

namespace {

bool EndsWithPendingSuffix(const std::string& entry) {
  // The size check comes first so that the subtraction below cannot wrap for an entry shorter than
  // the suffix.
  return entry.size() >= kPendingSuffix.size() &&
         std::string_view(entry).substr(entry.size() - kPendingSuffix.size()) == kPendingSuffix;
}

// The code a pending entry stands for: the entry without "_0".
std::string_view CodeOfEntry(const std::string& entry) {
  // Only called on entries that passed EndsWithPendingSuffix; e.g. "X_1_0" gives "X_1". The view
  // points into `entry`, which must outlive it.
  return std::string_view(entry).substr(0, entry.size() - kPendingSuffix.size());
}

}  // namespace

std::string FormatCodeList(std::string_view title, const std::vector<std::string>& codes) {
  std::string text(title);
  std::size_t listed = 0;
  std::size_t bytes = 0;
  for (const std::string& raw : codes) {
    // Codes come from the server: none may break the line.
    const std::string code = TextForLog(raw, kMaxListedCodeBytes);
    // The check comes before appending, so a code that would pass the byte bound ends the list
    // even when later, shorter codes would fit; each listed code also counts its trailing blank.
    if (listed == kMaxListedCodes || bytes + code.size() > kMaxListedCodeBytes) break;
    text += code;
    text += ' ';
    bytes += code.size() + 1;
    ++listed;
  }
  // Reached when either bound stopped the loop; e.g. 150 codes within the byte bound list the
  // first 100 and then "(50 more)".
  if (listed < codes.size()) {
    text += '(';
    text += std::to_string(codes.size() - listed);
    text += " more)";
  }
  text += ']';
  return text;
}

// Entries are visited in order, so `first` is the oldest entry of a code and each later one is
// linked after the current `last`. E.g. "A_0", "B_0", "A_0" give byCode["A"] = {0, 2} and
// nextSameCode[0] = 2. Holes and entries without "_0" get no chain.
void SubscriptionBook::BuildIndex(PendingList& list) {
  const std::size_t size = list.entries.size();
  list.nextSameCode.assign(size, kNoEntry);
  list.byCode.clear();
  list.byCode.reserve(size);
  for (std::size_t position = 0; position < size; ++position) {
    const std::string& entry = list.entries[position];
    if (list.removed[position] || !EndsWithPendingSuffix(entry)) continue;
    const auto [found, added] = list.byCode.try_emplace(CodeOfEntry(entry), CodeEntries{position, position});
    if (!added) {
      list.nextSameCode[found->second.last] = position;
      found->second.last = position;
    }
  }
}

std::size_t SubscriptionBook::TakeFirst(PendingList& list, std::string_view code) {
  const auto found = list.byCode.find(code);
  if (found == list.byCode.end()) return kNoEntry;
  const std::size_t position = found->second.first;
  const std::size_t next = list.nextSameCode[position];
  if (next == kNoEntry) {
    list.byCode.erase(found);
  } else {
    // The key still views the text of the entry just taken, so that hole has to keep its text
    // until compaction.
    found->second.first = next;
  }
  list.removed[position] = true;
  // count and holes move together; CompactIfSparse compares them.
  --list.count;
  ++list.holes;
  return position;
}

void SubscriptionBook::CompactIfSparse(PendingList& list) {
  // E.g. 3 live entries and 4 holes compact; 3 and 3 do not.
  if (list.holes <= list.count) return;
  const std::size_t size = list.entries.size();
  std::vector<std::string> kept;
  kept.reserve(list.count);
  for (std::size_t position = 0; position < size; ++position) {
    if (!list.removed[position]) kept.push_back(std::move(list.entries[position]));
  }
  // The keys viewed the old texts: the index is built anew on the kept ones.
  list.entries.swap(kept);
  list.removed.assign(list.entries.size(), false);
  list.holes = 0;
  BuildIndex(list);
}

void SubscriptionBook::Reset(std::vector<std::string> pendingCodes) {
  // Built before the lock is taken; moving the lists in keeps the texts
  // where the index's keys view them.
  PendingList fresh;
  fresh.entries = std::move(pendingCodes);
  fresh.removed.assign(fresh.entries.size(), false);
  // Entries without "_0" count as pending too: Pending lists them, but they are never sent and
  // never matched by an answer.
  fresh.count = fresh.entries.size();
  BuildIndex(fresh);
  std::vector<std::string> noneSubscribed;
  {
    std::lock_guard<std::mutex> lock(m_subscribeMutex);
    std::swap(m_pending, fresh);
    m_subscribedCodes.swap(noneSubscribed);
  }
  // The old lists are freed after the lock is released.
}

bool SubscriptionBook::HasPending() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  // Can be true while CodesToSend is empty, when only entries without "_0" remain.
  return m_pending.count != 0;
}

std::vector<std::string> SubscriptionBook::CodesToSend() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  return CodesToSendLocked();
}

// The caller must hold m_subscribeMutex. Holes are skipped, and the order follows the entries.
std::vector<std::string> SubscriptionBook::CodesToSendLocked() const {
  std::vector<std::string> codes;
  codes.reserve(m_pending.count);
  for (std::size_t position = 0; position < m_pending.entries.size(); ++position) {
    const std::string& entry = m_pending.entries[position];
    if (!m_pending.removed[position] && EndsWithPendingSuffix(entry)) codes.emplace_back(CodeOfEntry(entry));
  }
  return codes;
}

SubscriptionAnswerReport SubscriptionBook::ApplyAnswer(const RspSubscribedField& answer, int errorCode) {
  SubscriptionAnswerReport report;
  // Checked before anything is copied or locked, so a failed answer leaves both lists as they
  // were.
  if (errorCode != 0) return report;
  std::vector<std::string> confirmed(answer.succ_list().begin(), answer.succ_list().end());
  std::vector<std::string> refused;
  refused.reserve(static_cast<std::size_t>(answer.fail_list_size()));
  for (const auto& failure : answer.fail_list()) refused.push_back(failure.contract_code());
  {
    std::lock_guard<std::mutex> lock(m_subscribeMutex);
    for (const std::string& code : confirmed) {
      // A code listed twice takes one pending entry each time; a code matching nothing pending
      // changes nothing but is still listed in the texts.
      const std::size_t position = TakeFirst(m_pending, code);
      // A copy: the hole keeps its text, which the index may still view.
      if (position != kNoEntry) m_subscribedCodes.push_back(m_pending.entries[position]);
    }
    // A refused code is not kept anywhere: it is asked for again only
    // after the next details answer rebuilds the pending list.
    for (const std::string& code : refused) TakeFirst(m_pending, code);
    CompactIfSparse(m_pending);
  }
  report.hasConfirmed = !confirmed.empty();
  report.hasRefused = !refused.empty();
  // The texts are built after the lock is released, from the copies taken before it.
  if (report.hasConfirmed) report.confirmedText = FormatCodeList(text::kConfirmedTitle, confirmed);
  if (report.hasRefused) report.refusedText = FormatCodeList(text::kRefusedTitle, refused);
  return report;
}

std::vector<std::string> SubscriptionBook::Pending() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  std::vector<std::string> pending;
  pending.reserve(m_pending.count);
  for (std::size_t position = 0; position < m_pending.entries.size(); ++position) {
    // Live entries keep their "_0" suffix here, unlike CodesToSend.
    if (!m_pending.removed[position]) pending.push_back(m_pending.entries[position]);
  }
  return pending;
}

std::vector<std::string> SubscriptionBook::Subscribed() const {
  std::lock_guard<std::mutex> lock(m_subscribeMutex);
  // Returns a copy made under the lock.
  return m_subscribedCodes;
}

}  // namespace halvern::data

// The library's one quote delivery thread: every session posts its quotes
// here, and the one worker hands them to the host's quote callback in the
// order they were posted.
//
// Quotes are not handed over one task each: they are appended to one queue
// of records, and a single drain task on the pool's worker takes the whole
// queue at a time and delivers it. While quotes come one at a time, each
// wakes the worker; once they come faster than the worker finishes them,
// the worker lets them gather for a fraction of a millisecond (or up to a
// thousand of them) before it takes them, so a saturated stream wakes it
// once per many quotes, and an idle one costs no CPU. Nothing polls.
#pragma once

#include "Halvern.h"

namespace halvern {

// Registers the host's quote callback; NULL drops quotes. Stored and read
// atomically: the callback is read when each quote is delivered, so a change
// applies to the next delivered quote. Any thread.
void SetQuoteCallback(QuoteNotifyCallback callback);

// Makes a new one-worker pool the delivery pool; an earlier one is stopped.
void StartQuoteDelivery();

// Stops the pool: the worker ends after the quote it is delivering, and
// quotes still queued are dropped. Must not run on the delivery thread.
void StopQuoteDelivery();

// Queues a copy of the record; dropped when no pool runs. Any thread.
void DeliverQuote(const tagQuoteData& record);

}  // namespace halvern

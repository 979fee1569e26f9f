// The library's one quote delivery thread: every session posts its quotes
// here, and the one worker hands them to the host's quote callback in the
// order they were posted.
#pragma once

#include "Halvern.h"

namespace halvern {

// Makes a new one-worker pool the delivery pool; an earlier one is stopped.
void StartQuoteDelivery();

// Stops the pool: the worker ends after the quote it is delivering, and
// quotes still queued are dropped. Must not run on the delivery thread.
void StopQuoteDelivery();

// Queues a copy of the record; dropped when no pool runs. Any thread.
void DeliverQuote(const tagQuoteData& record);

}  // namespace halvern

#pragma once

#include <cstdint>

namespace platform {

// Kernel id of the calling thread, as decimal text in logs.
uint64_t CurrentThreadId();

// Lowers the calling thread's scheduling priority one notch below the
// process's normal one. Best effort: a refusal is ignored.
void LowerCurrentThreadPriority();

}  // namespace platform

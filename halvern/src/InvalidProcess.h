// Ends stray one-thread processes of the market terminal's executable.
#pragma once

namespace halvern {

// The executable name a stray process has, compared exactly.
constexpr const char* kInvalidProcessName = "Tarnlight.exe";

// Terminates every process whose executable's base name is exactly
// kInvalidProcessName and that has at most one thread. Reports nothing.
void KillInvalidProcesses();

}  // namespace halvern

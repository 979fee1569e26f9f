// The --help of a fuzz target. libFuzzer passes flags that begin with "--"
// on to the target; this one is the target's own.
#pragma once

#include <cstring>

// True when the command line asks for the target's usage.
inline bool AskedForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0) return true;
  }
  return false;
}

// Lines of this test program's own log: where a test's lines begin, and how
// many of them since then hold a text.
#pragma once

#include <cstddef>
#include <fstream>
#include <string>

#include "wyncote/Logger.h"

namespace fixture {

// The size of this program's day log file: where the next lines begin.
inline std::streamoff LogEnd() {
  std::ifstream in(CLogger::GetInstance()->CurrentDayFilePath(), std::ios::binary | std::ios::ate);
  return in ? static_cast<std::streamoff>(in.tellg()) : 0;
}

// The lines written since `from` that hold `text`.
inline std::size_t LogLinesWith(std::streamoff from, const std::string& text) {
  std::ifstream in(CLogger::GetInstance()->CurrentDayFilePath(), std::ios::binary);
  in.seekg(from);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos ? 1 : 0;
  return count;
}

}  // namespace fixture

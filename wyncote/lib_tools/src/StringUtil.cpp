#include "wyncote/StringUtil.h"

#include <atomic>
#include <cstdio>
#include <sstream>

#include "platform/Time.h"

namespace {
// 14 digits of date and time and up to 20 of the counter.
constexpr size_t kUniqueIdBufferBytes = 40;
}  // namespace

std::vector<std::string> Split(const std::string& text, char delimiter) {
  std::vector<std::string> pieces;
  std::istringstream stream(text);
  std::string piece;
  while (std::getline(stream, piece, delimiter)) pieces.push_back(piece);
  // Kept as callers know it: a final comma adds one empty piece, whatever
  // the delimiter.
  if (!text.empty() && text.back() == ',') pieces.emplace_back();
  return pieces;
}

std::string FormatUniqueId(std::time_t seconds, unsigned long long counter) {
  // Callers pass the current time, which always converts.
  const std::tm local = platform::LocalTime(seconds).value_or(std::tm{});
  char buffer[kUniqueIdBufferBytes];
  std::snprintf(buffer, sizeof(buffer), "%04d%02d%02d%02d%02d%02d%03llu", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, counter);
  return buffer;
}

std::string MakeUniqueId() {
  static std::atomic<unsigned long long> counter{0};
  const unsigned long long n = counter.fetch_add(1);
  return FormatUniqueId(std::time(nullptr), n);
}

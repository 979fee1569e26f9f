// The numbers the tools take on their command lines, read strictly: the
// whole text is the number and it lies in the range the option allows.
// Anything else is refused with one line on standard error that names the
// option and the value, so that a typing error stops the tool before it
// connects, searches for windows or serves, instead of being taken for 0 or
// for the digits it begins with.
#pragma once

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace tools {

// Longest part of a refused value that the refusal line repeats.
constexpr std::size_t kShownValueBytes = 64;

// `value` as it may stand inside one line of text: control characters as
// '?', cut at kShownValueBytes bytes.
inline std::string ShownValue(const char* value) {
  std::string shown;
  for (const char* c = value; c != nullptr && *c != '\0'; ++c) {
    if (shown.size() == kShownValueBytes) return shown + "...";
    const unsigned char byte = static_cast<unsigned char>(*c);
    shown += byte < 0x20 || byte == 0x7f ? '?' : *c;
  }
  return shown;
}

// True when `text` is a whole number in decimal digits (an optional leading
// '-'; no blanks, no '+', nothing after the digits) from `min` to `max`.
inline bool ParseWholeNumber(const char* text, long long min, long long max, long long* out) {
  if (text == nullptr) return false;
  const char* digits = *text == '-' ? text + 1 : text;
  if (*digits == '\0') return false;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  errno = 0;
  char* end = nullptr;
  const long long value = std::strtoll(text, &end, 10);
  if (errno == ERANGE || *end != '\0' || value < min || value > max) return false;
  *out = value;
  return true;
}

// True when `text` is a decimal number (digits with at most one point, an
// optional leading '-'; no exponent, no blanks, no "inf" or "nan") from
// `min` to `max`, or above `min` when `aboveMin`.
inline bool ParseDecimalNumber(const char* text, double min, double max, bool aboveMin, double* out) {
  if (text == nullptr) return false;
  const char* digits = *text == '-' ? text + 1 : text;
  int digitCount = 0, points = 0;
  for (const char* c = digits; *c != '\0'; ++c) {
    if (*c >= '0' && *c <= '9')
      ++digitCount;
    else if (*c == '.')
      ++points;
    else
      return false;
  }
  if (digitCount == 0 || points > 1) return false;
  const double value = std::strtod(text, nullptr);
  if (!std::isfinite(value) || value > max || value < min || (aboveMin && value == min)) return false;
  *out = value;
  return true;
}

// Reads the value of `option` as a whole number from `min` to `max`; false
// after printing "<program>: <option> wants a whole number from MIN to MAX,
// not "<value>"".
inline bool ReadWholeNumber(const char* program, const std::string& option, const char* text, long long min,
                            long long max, long long* out) {
  if (ParseWholeNumber(text, min, max, out)) return true;
  std::fprintf(stderr, "%s: %s wants a whole number from %lld to %lld, not \"%s\"\n", program, option.c_str(),
               min, max, ShownValue(text).c_str());
  return false;
}

// Reads the value of `option` as a decimal number from `min` (or above it,
// when `aboveMin`) to `max`; false after printing the refusal line, as
// ReadWholeNumber does.
inline bool ReadDecimalNumber(const char* program, const std::string& option, const char* text, double min,
                              double max, bool aboveMin, double* out) {
  if (ParseDecimalNumber(text, min, max, aboveMin, out)) return true;
  std::fprintf(stderr,
               aboveMin ? "%s: %s wants a number above %.15g, at most %.15g, not \"%s\"\n"
                        : "%s: %s wants a number from %.15g to %.15g, not \"%s\"\n",
               program, option.c_str(), min, max, ShownValue(text).c_str());
  return false;
}

}  // namespace tools

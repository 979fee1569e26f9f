/*
 * Splits text on a delimiter, builds time-stamped ids from a shared counter, and renders text
 * safely for a log line. TextForLog and HoldsControlCharacters both walk the text one UTF-8
 * character at a time through CharacterAt. CharacterAt decodes a well-formed sequence, or else
 * falls back to a single invalid byte. TextForLog passes each character to AppendEscaped, which
 * keeps printable characters and escapes backslash, controls, invisible formatting characters and
 * malformed bytes. MakeUniqueId hands FormatUniqueId the current time and the next value of an
 * atomic counter that every thread shares.
 */
#include "wyncote/StringUtil.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sstream>

#include "platform/Time.h"

namespace {
// 14 digits of date and time and up to 20 of the counter.
constexpr size_t kUniqueIdBufferBytes = 40;

constexpr char kHexDigits[] = "0123456789abcdef";

// One character of a UTF-8 text: its length in bytes, 1 for a byte that
// does not begin a valid sequence (`valid` false then), and its code point.
struct Utf8Character {
  size_t length;
  bool valid;
  unsigned codePoint;
};

// The caller must keep `at` below text.size(). Worked example: "é" is C3 A9. The lead gives length
// 2 and bits 0x03, and the next byte gives (0x03 << 6) | 0x29 = 0xE9.
Utf8Character CharacterAt(const std::string& text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {1, true, lead};
  size_t length = 0;
  unsigned codePoint = 0;
  unsigned minimum = 0;
  // C0 and C1 are left out because they could only start overlong two-byte forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1Fu;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0Fu;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07u;
    minimum = 0x10000;
  } else {
    return {1, false, lead};
  }
  // A sequence cut off by the end of the text counts as one invalid byte.
  if (text.size() - at < length) return {1, false, lead};
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = static_cast<unsigned char>(text[at + i]);
    // Every byte after the lead must look like 10xxxxxx, so "\xC3A" is invalid.
    if ((next & 0xC0) != 0x80) return {1, false, lead};
    codePoint = (codePoint << 6) | (next & 0x3Fu);
  }
  // This rejects overlong forms (E0 80 80 decodes to 0, below 0x800), values past U+10FFFF, and
  // surrogates (ED A0 80 decodes to 0xD800).
  if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
    return {1, false, lead};
  }
  return {length, true, codePoint};
}

// Covers C0 controls, DEL, C1 controls, and the line and paragraph separators U+2028 and U+2029.
bool IsControl(unsigned codePoint) {
  return codePoint < 0x20 || codePoint == 0x7F || (codePoint >= 0x80 && codePoint <= 0x9F) ||
         codePoint == 0x2028 || codePoint == 0x2029;
}

// Characters a terminal or an editor shows as nothing, or that reorder
// what follows them.
bool IsInvisibleFormat(unsigned codePoint) {
  return (codePoint >= 0x200B && codePoint <= 0x200F) || (codePoint >= 0x202A && codePoint <= 0x202E) ||
         (codePoint >= 0x2066 && codePoint <= 0x2069) || codePoint == 0xFEFF;
}

// Uses two lowercase hex digits, so byte 0xF0 becomes \xf0.
void AppendByteEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

// Malformed bytes are escaped one by one, so the output holds only printable ASCII, escapes and
// well-formed UTF-8.
void AppendEscaped(std::string& out, const std::string& text, size_t at, const Utf8Character& character) {
  if (!character.valid) {
    AppendByteEscape(out, static_cast<unsigned char>(text[at]));
    return;
  }
  const unsigned codePoint = character.codePoint;
  if (codePoint == '\\') {
    out += "\\\\";
  } else if (codePoint == '\r') {
    out += "\\r";
  } else if (codePoint == '\n') {
    out += "\\n";
  } else if (codePoint == '\t') {
    out += "\\t";
  } else if (codePoint < 0x20 || codePoint == 0x7F) {
    AppendByteEscape(out, static_cast<unsigned char>(codePoint));
  } else if (IsControl(codePoint) || IsInvisibleFormat(codePoint)) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHexDigits[(codePoint >> shift) & 0x0F];
  } else {
    out.append(text, at, character.length);
  }
}
}  // namespace

// getline yields nothing for empty text and no empty piece after a final delimiter. So "a,,b"
// gives a, "", b, while "a,b," gives a and b plus the piece added below.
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

// Gives 14 digits of local time, then the counter with at least three digits: 7 ends the id in
// 007, and 12345 ends it in 12345. If the time does not convert, the zeroed tm yields
// 19000100000000.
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
  // fetch_add gives every call a distinct value even across threads, so ids made in the same
  // second still differ.
  const unsigned long long n = counter.fetch_add(1);
  return FormatUniqueId(std::time(nullptr), n);
}

std::string TextForLog(const std::string& text) { return TextForLog(text, text.size()); }

// `limit` counts input bytes, not output. A character is taken only if all of its bytes fit, so
// multi-byte characters are never split: "aé" with limit 2 gives "a...", because é ends at byte 3.
std::string TextForLog(const std::string& text, size_t limit) {
  std::string out;
  out.reserve(std::min(text.size(), limit) + 8);
  size_t at = 0;
  while (at < text.size()) {
    const Utf8Character character = CharacterAt(text, at);
    if (at + character.length > limit) break;
    AppendEscaped(out, text, at, character);
    at += character.length;
  }
  // The marker appears only when input was left out, whether because of the limit or nothing else.
  if (at < text.size()) out += "...";
  return out;
}

// Invalid bytes are stepped over rather than counted, and format characters do not count as
// controls here.
bool HoldsControlCharacters(const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const Utf8Character character = CharacterAt(text, at);
    if (character.valid && IsControl(character.codePoint)) return true;
    at += character.length;
  }
  return false;
}

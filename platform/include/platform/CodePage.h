#pragma once

#include <string>

namespace platform {

// One conversion between two charsets, opened once and used for many texts
// (for a logger that converts every line). Not safe for concurrent use.
class CharsetConverter {
 public:
  CharsetConverter(const std::string& from, const std::string& to);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // The rules of ConvertCharset below.
  std::string Convert(const std::string& text);
  // The same, appending the converted text to `out` (whose memory a caller
  // converting many texts reuses).
  void ConvertAppend(const char* data, size_t size, std::string& out);
  bool Converts(const std::string& from, const std::string& to) const { return from == m_from && to == m_to; }

 private:
  std::string m_from;
  std::string m_to;
  void* m_handle;             // the iconv descriptor; (void*)-1 when the pair is not available
  bool m_asciiPassesThrough;  // UTF-8 source and bytes below 0x80 stay the same
};

// True when the two names denote the same charset ("utf8" and "UTF-8").
bool SameCharset(const std::string& a, const std::string& b);

// Charset of the terminal: the codeset of the locale that the environment
// names (LC_ALL, LC_CTYPE, LANG). The plain "C" or "POSIX" locale and an
// unset one count as UTF-8, what terminals show today.
std::string TerminalCharset();

// Charset of "the ANSI code page": GBK unless the environment variable
// ZENTREL_ANSI_CHARSET names another iconv charset.
std::string AnsiCharset();

// Converts `text` from charset `from` to charset `to`. Characters that `to`
// lacks become '?', bytes that are not valid in `from` become '?' as well.
// Returns `text` unchanged when the conversion is not available at all.
std::string ConvertCharset(const std::string& text, const char* from, const char* to);

// UTF-8 → ANSI code page, and back (for showing ANSI texts in UTF-8 GUIs).
std::string Utf8ToAnsiCodePage(const std::string& text);
std::string AnsiCodePageToUtf8(const std::string& text);

}  // namespace platform

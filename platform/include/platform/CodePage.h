#pragma once

#include <string>

namespace platform {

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

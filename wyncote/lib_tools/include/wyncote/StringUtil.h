#pragma once

#include <ctime>
#include <string>
#include <vector>

// Cuts `text` at every `delimiter`: consecutive delimiters give empty pieces,
// a leading one an empty first piece, a trailing one no empty last piece and
// an empty text no piece at all. A text that ends in a comma (whatever the
// delimiter) gets one empty piece appended.
std::vector<std::string> Split(const std::string& text, char delimiter);

// A request id unique within the process: local date and time to the
// second (14 digits) followed by a process-wide counter of at least three
// digits. Safe from any thread.
std::string MakeUniqueId();

// The text MakeUniqueId builds from a time and a counter value.
std::string FormatUniqueId(std::time_t seconds, unsigned long long counter);

// UTF-8 → ANSI code page; declared with the logger, which applies it.
std::string Utf8ToAnsi(const std::string& text);

// Text from outside (a server's answer or error text, a file name, a
// transfer error) made fit for one log line or status text, in UTF-8:
// - a backslash is doubled, so an escape below never reads like text that
//   came in;
// - "\r", "\n" and "\t" are written as those two characters, other C0
//   controls and DEL as "\xhh";
// - every byte that does not belong to a valid UTF-8 sequence (a stray
//   continuation byte, a cut or overlong sequence, a surrogate, a code
//   point past U+10FFFF) is written as "\xhh", so the line converts to the
//   log's code page as a whole;
// - the C1 controls, the line and paragraph separators and the invisible
//   and bidirectional format characters (U+200B-U+200F, U+202A-U+202E,
//   U+2066-U+2069, U+FEFF) are written as "\uhhhh".
// Other characters are kept as they are. No outside text can thus end a
// line, begin one of its own, or reorder what a terminal shows.
std::string TextForLog(const std::string& text);

// TextForLog of at most the first `limit` bytes of `text`, cut before a
// UTF-8 sequence that would not fit, and "..." after the escaped text when
// anything was cut.
std::string TextForLog(const std::string& text, size_t limit);

// True when `text` holds a control character: C0, DEL, the C1 controls or
// U+2028/U+2029 (what could break a line or a terminal's state).
bool HoldsControlCharacters(const std::string& text);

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

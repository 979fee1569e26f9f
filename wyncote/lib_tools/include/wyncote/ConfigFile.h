// Helpers shared by the XML configuration readers of the modules: screening a
// file before it reaches the XML parser, and reading integer attributes.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

namespace wyncote {

// Far beyond any real configuration file (a few elements, three levels deep).
// The XML parser recurses once per level and slows down quadratically with
// depth, so a file past these limits is refused before it is parsed.
constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;
constexpr int kMaxConfigNesting = 64;

// The deepest element nesting of an XML text, counted up to `stopAbove + 1`
// (the scan ends there). Comments, processing instructions, declarations,
// CDATA sections and quoted attribute values are skipped; an unclosed element
// counts as open to the end. Linear in the length of the text.
int XmlNestingDepth(std::string_view text, int stopAbove = kMaxConfigNesting);

// Reads the open file from its start and checks it against the limits above.
// Returns an empty text when the file may be parsed, otherwise a sentence in
// UTF-8 that says why not (for the log). The file is left at its start.
std::string ConfigFileProblem(std::FILE* file);

// An integer attribute read the way "%d" reads it: leading white space, an
// optional sign and the leading digits; values beyond int are clamped. No
// text, or text that does not begin with a number: 0.
int ParseLeadingInt(const char* text);

// A port a connection can be made to: 1 to 65535.
constexpr bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

}  // namespace wyncote

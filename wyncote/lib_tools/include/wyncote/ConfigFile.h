// Helpers shared by the XML configuration readers of the modules: reading a
// file and screening it before it reaches the XML parser (TinyXML 2.6), and
// reading integer attributes.
#pragma once

#include <climits>
#include <cstddef>
#include <string>
#include <string_view>

namespace wyncote {

// Far beyond any real configuration file (a few elements, three levels deep).
// The XML parser recurses once per level and slows down quadratically with
// depth, so a file past these limits is refused before it is parsed.
constexpr std::size_t kMaxConfigFileBytes = 1024 * 1024;
constexpr int kMaxConfigNesting = 64;
// The parser looks each new attribute up among the element's earlier ones,
// so one element with a megabyte of attributes takes it most of a minute.
constexpr int kMaxConfigAttributes = 256;

// What XmlNestingDepth returns for a text whose parse it cannot follow: the
// parser would read past the end of the text (a multi-byte character cut off
// by the end). Deeper than any limit, so such a text is refused.
constexpr int kXmlNestingUnknown = INT_MAX;

// The text that TiXmlDocument::LoadFile hands to the parser for these file
// bytes: cut at the first NUL byte, every CR LF and lone CR turned into LF.
std::string XmlParserInput(std::string_view fileBytes);

// The deepest element nesting (elements inside elements, the outermost at 1)
// that TinyXML 2.6 reaches when it parses `text` (as XmlParserInput gives it)
// with TiXmlDocument::Parse and the default encoding, counted up to
// `stopAbove + 1` (the scan ends there) or kXmlNestingUnknown. It follows the
// parser's own reading of the text: declarations (and the encoding one
// chooses), comments, CDATA, other "<!"/"<?" constructs that end at the first
// '>', attributes with and without quotes, entities (a numeric one may run
// over other markup up to its ';'), UTF-8 sequences, end tags, and the first
// error after which the parser reads nothing more. An element counts from its
// '<' even when the parser stops inside it. Linear in the length of the text;
// the result depends on the C locale's character classes, as the parser's
// reading does, so call it where the parse happens.
int XmlNestingDepth(std::string_view text, int stopAbove = kMaxConfigNesting);

// The nesting depth as XmlNestingDepth counts it, and the most attributes
// that the parser gives one element of the text (when the depth goes past
// `stopAbove`, of the part read until then).
struct XmlExtent {
  int depth = 0;
  int attributes = 0;
};
XmlExtent MeasureXml(std::string_view text, int stopAbove = kMaxConfigNesting);

// A configuration file read for the XML parser.
struct ConfigFileText {
  enum class Status {
    kRead,        // `text` holds what to parse
    kMissing,     // no such file: read as an empty document
    kUnreadable,  // a folder, not a regular file, or an open or read error: read as an empty document
    kRefused,     // larger, deeper or wider than any configuration: not to be parsed at all
  };
  Status status = Status::kMissing;
  // For kRead: the parser's input (XmlParserInput of the file's bytes), to be
  // parsed with TiXmlDocument::Parse(text.c_str(), nullptr, TIXML_DEFAULT_ENCODING).
  std::string text;
  // For kUnreadable and kRefused: why, a sentence in UTF-8 for the log.
  std::string problem;
};

// Reads the file at `path` (at most kMaxConfigFileBytes + 1 bytes; only a
// regular file, so a named pipe cannot hold the reader up) and screens it
// against the limits above (size, nesting, attributes of one element). The parser then reads exactly the
// bytes that were screened, never the file a second time.
ConfigFileText ReadConfigFile(const std::string& path);

// An integer attribute read the way "%d" reads it: leading white space, an
// optional sign and the leading digits; values beyond int are clamped. No
// text, or text that does not begin with a number: 0.
int ParseLeadingInt(const char* text);

// A port a connection can be made to: 1 to 65535.
constexpr bool IsValidPort(int port) { return port >= 1 && port <= 65535; }

// Where TinyXML stopped in a document that is not well-formed: the line and
// column it gives, or, for the errors it places nowhere, the start of the
// last node it read; a row of 0 when neither is known. `Document` is
// TiXmlDocument (a template, so that this library needs no XML parser).
struct XmlPosition {
  int row = 0;
  int column = 0;
};
// The node TinyXML made last while parsing `document` (the document itself
// when it made none): the deepest last child.
template <class Document>
auto LastXmlNode(const Document& document) {
  decltype(document.LastChild()) last = &document;
  while (last->LastChild() != nullptr) last = last->LastChild();
  return last;
}
template <class Document>
XmlPosition XmlErrorPosition(const Document& document) {
  XmlPosition at{document.ErrorRow(), document.ErrorCol()};
  if (at.row > 0) return at;
  const auto* last = LastXmlNode(document);
  return XmlPosition{last->Row(), last->Column()};
}

}  // namespace wyncote

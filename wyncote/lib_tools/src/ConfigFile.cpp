#include "wyncote/ConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace wyncote {
namespace {

constexpr std::size_t kReadChunkBytes = 16 * 1024;

// A walk through a text the way TinyXML 2.6 parses it, keeping only what
// decides how deep the element recursion goes and how many attributes an
// element gets. Each member below mirrors one routine of the parser (named in
// its comment) and moves over the same bytes; kEnd stands for every way the
// parser stops reading (an error, the end of the text), after which it reads
// nothing more. The parser's recursion becomes a stack of open elements.
class TinyXmlWalk {
 public:
  TinyXmlWalk(std::string_view text, int stopAbove)
      : text_(text.substr(0, std::min(text.find('\0'), text.size()))), stopAbove_(stopAbove) {}

  XmlExtent Measure() {
    Walk();
    return XmlExtent{unknown_ ? kXmlNestingUnknown : deepest_, mostAttributes_};
  }

 private:
  static constexpr std::size_t kEnd = static_cast<std::size_t>(-1);
  enum class Encoding { kUnknown, kUtf8, kLegacy };
  enum class Node { kDeclaration, kComment, kCdata, kUnknown, kElement };

  // The parser reads the text as a NUL-terminated string.
  char At(std::size_t pos) const { return pos < text_.size() ? text_[pos] : '\0'; }
  unsigned char Byte(std::size_t pos) const { return static_cast<unsigned char>(At(pos)); }

  // TiXmlBase::IsWhiteSpace, IsAlpha, IsAlphaNum and ToLower, with the same
  // C library calls on the same values.
  static bool IsWhiteSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) || c == '\n' || c == '\r';
  }
  static bool IsAlpha(unsigned char c) { return c < 127 ? std::isalpha(c) != 0 : true; }
  static bool IsAlphaNum(unsigned char c) { return c < 127 ? std::isalnum(c) != 0 : true; }
  static int ToLower(int v, Encoding encoding) {
    if (encoding == Encoding::kUtf8) return v < 128 ? std::tolower(v) : v;
    return std::tolower(v);
  }
  // TiXmlBase::utf8ByteTable.
  static int Utf8SequenceLength(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 1;
  }

  // TiXmlBase::StringEqual: `tag` is a prefix of the text at `pos`. The
  // parser asserts that it is never asked at the end of the text.
  bool StringEqual(std::size_t pos, const char* tag, bool ignoreCase) {
    if (At(pos) == '\0') {
      unknown_ = true;
      return false;
    }
    for (; At(pos) != '\0' && *tag != '\0'; ++pos, ++tag) {
      const bool same =
          ignoreCase ? ToLower(At(pos), encoding_) == ToLower(*tag, encoding_) : At(pos) == *tag;
      if (!same) break;
    }
    return *tag == '\0';
  }

  // TiXmlBase::SkipWhiteSpace (white space and, in UTF-8, the byte order
  // mark and the two non-characters EF BF BE / EF BF BF).
  std::size_t SkipWhiteSpace(std::size_t pos) const {
    while (At(pos) != '\0') {
      if (encoding_ == Encoding::kUtf8 && Byte(pos) == 0xEF &&
          ((Byte(pos + 1) == 0xBB && Byte(pos + 2) == 0xBF) ||
           (Byte(pos + 1) == 0xBF && (Byte(pos + 2) == 0xBE || Byte(pos + 2) == 0xBF)))) {
        pos += 3;
      } else if (IsWhiteSpace(At(pos))) {
        ++pos;
      } else {
        break;
      }
    }
    return pos;
  }

  // TiXmlBase::ReadName: false when no name starts at `pos`.
  bool ReadName(std::size_t& pos, std::string_view* name) const {
    if (!(IsAlpha(Byte(pos)) || At(pos) == '_')) return false;
    const std::size_t start = pos;
    while (At(pos) != '\0' &&
           (IsAlphaNum(Byte(pos)) || At(pos) == '_' || At(pos) == '-' || At(pos) == '.' || At(pos) == ':')) {
      ++pos;
    }
    if (name != nullptr) *name = text_.substr(start, pos - start);
    return true;
  }

  // TiXmlBase::GetEntity at an '&'. Appends the character to `value` when
  // one is given (only the declaration's encoding is looked at, and only
  // while the encoding is unknown, when every character is one byte).
  std::size_t GetEntity(std::size_t pos, std::string* value) const {
    if (At(pos + 1) == '#' && At(pos + 2) != '\0') {
      unsigned long ucs = 0;
      unsigned mult = 1;
      const bool hex = At(pos + 2) == 'x';
      if (hex && At(pos + 3) == '\0') return kEnd;
      const std::size_t semicolon = text_.find(';', pos + (hex ? 3 : 2));
      if (semicolon == std::string_view::npos) return kEnd;
      // Back from the ';' to the nearest 'x' (or '#'): digits only.
      for (std::size_t q = semicolon - 1; At(q) != (hex ? 'x' : '#'); --q) {
        const char c = At(q);
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
          digit = static_cast<unsigned>(c - '0');
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
          return kEnd;
        }
        ucs += mult * digit;
        mult *= hex ? 16 : 10;
      }
      if (value != nullptr) value->push_back(static_cast<char>(ucs));
      return semicolon + 1;
    }
    static const struct {
      std::string_view text;
      char character;
    } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    for (const auto& entity : kEntities) {
      if (text_.substr(pos, entity.text.size()) == entity.text) {
        if (value != nullptr) value->push_back(entity.character);
        return pos + entity.text.size();
      }
    }
    return pos + 1;  // not an entity: the '&' is dropped
  }

  // TiXmlBase::GetChar. A UTF-8 sequence is skipped whole, whatever its
  // bytes; one cut off by the end would carry the parser past the end.
  std::size_t GetChar(std::size_t pos, std::string* value) {
    const int length = encoding_ == Encoding::kUtf8 ? Utf8SequenceLength(Byte(pos)) : 1;
    if (length == 1) {
      if (At(pos) == '&') return GetEntity(pos, value);
      if (value != nullptr) value->push_back(At(pos));
      return pos + 1;
    }
    if (pos + length > text_.size()) {
      unknown_ = true;
      return kEnd;
    }
    return pos + length;
  }

  // TiXmlBase::ReadText as a quoted attribute value reads it (white space
  // kept): up to and past the closing quote, which must not end the text.
  std::size_t ReadQuoted(std::size_t pos, char quote, std::string* value) {
    const char end[] = {quote, '\0'};
    while (pos != kEnd && At(pos) != '\0' && !StringEqual(pos, end, false)) pos = GetChar(pos, value);
    if (pos == kEnd || At(pos) == '\0') return kEnd;
    ++pos;
    return At(pos) != '\0' ? pos : kEnd;
  }

  // TiXmlAttribute::Parse: name, '=', a quoted or bare value.
  std::size_t ParseAttribute(std::size_t pos, std::string_view* name, std::string* value) {
    pos = SkipWhiteSpace(pos);
    if (At(pos) == '\0' || !ReadName(pos, name) || At(pos) == '\0') return kEnd;
    pos = SkipWhiteSpace(pos);
    if (At(pos) != '=') return kEnd;
    pos = SkipWhiteSpace(pos + 1);
    if (At(pos) == '\0') return kEnd;
    if (At(pos) == '\'' || At(pos) == '"') return ReadQuoted(pos + 1, At(pos), value);
    while (At(pos) != '\0' && !IsWhiteSpace(At(pos)) && At(pos) != '/' && At(pos) != '>') {
      if (At(pos) == '\'' || At(pos) == '"') return kEnd;
      if (value != nullptr) value->push_back(At(pos));
      ++pos;
    }
    return pos;
  }

  // TiXmlNode::Identify at a '<'.
  Node Identify(std::size_t pos) {
    if (StringEqual(pos, "<?xml", true)) return Node::kDeclaration;
    if (StringEqual(pos, "<!--", false)) return Node::kComment;
    if (StringEqual(pos, "<![CDATA[", false)) return Node::kCdata;
    if (StringEqual(pos, "<!", false)) return Node::kUnknown;
    if (IsAlpha(Byte(pos + 1)) || At(pos + 1) == '_') return Node::kElement;
    return Node::kUnknown;
  }

  // TiXmlDeclaration::Parse; `encoding` receives the value of the last
  // encoding attribute.
  std::size_t ParseDeclaration(std::size_t pos, std::string* encoding) {
    pos += 5;  // "<?xml"
    while (At(pos) != '\0') {
      if (At(pos) == '>') return pos + 1;
      pos = SkipWhiteSpace(pos);
      if (At(pos) == '\0') break;
      if (StringEqual(pos, "version", true)) {
        pos = ParseAttribute(pos, nullptr, nullptr);
      } else if (StringEqual(pos, "encoding", true)) {
        encoding->clear();
        pos = ParseAttribute(pos, nullptr, encoding);
      } else if (StringEqual(pos, "standalone", true)) {
        pos = ParseAttribute(pos, nullptr, nullptr);
      } else {
        while (At(pos) != '\0' && At(pos) != '>' && !IsWhiteSpace(At(pos))) ++pos;
      }
      if (pos == kEnd) return kEnd;
    }
    return kEnd;
  }

  // The document's choice after its first declaration (TiXmlDocument::Parse).
  static Encoding EncodingNamed(const std::string& value) {
    const char* name = value.c_str();  // up to a NUL that an entity made
    auto startsWith = [name](const char* prefix) {
      const char* p = name;
      for (; *p != '\0' && *prefix != '\0'; ++p, ++prefix) {
        if (ToLower(*p, Encoding::kUnknown) != ToLower(*prefix, Encoding::kUnknown)) break;
      }
      return *prefix == '\0';
    };
    if (*name == '\0' || startsWith("UTF-8") || startsWith("UTF8")) return Encoding::kUtf8;
    return Encoding::kLegacy;
  }

  // TiXmlComment::Parse: up to and past "-->", looked for after "<!--".
  std::size_t ParseComment(std::size_t pos) {
    pos += 4;
    while (At(pos) != '\0' && !StringEqual(pos, "-->", false)) ++pos;
    return At(pos) != '\0' ? pos + 3 : pos;
  }

  // TiXmlText::Parse of a CDATA section: up to and past "]]>", which must
  // not end the text.
  std::size_t ParseCdata(std::size_t pos) {
    pos += 9;
    while (At(pos) != '\0' && !StringEqual(pos, "]]>", false)) ++pos;
    if (At(pos) == '\0') return kEnd;
    pos += 3;
    return At(pos) != '\0' ? pos : kEnd;
  }

  // TiXmlUnknown::Parse: up to and past the first '>'.
  std::size_t ParseUnknown(std::size_t pos) const {
    for (++pos; At(pos) != '\0'; ++pos) {
      if (At(pos) == '>') return pos + 1;
    }
    return pos;
  }

  // TiXmlText::Parse of text in an element (white space condensed, the
  // parser's default): up to the next '<', which must not end the text.
  std::size_t ParseText(std::size_t pos) {
    pos = SkipWhiteSpace(pos);
    while (pos != kEnd && At(pos) != '\0' && !StringEqual(pos, "<", false)) {
      pos = IsWhiteSpace(At(pos)) ? pos + 1 : GetChar(pos, nullptr);
    }
    if (pos == kEnd || At(pos) == '\0' || At(pos + 1) == '\0') return kEnd;
    return pos;
  }

  // TiXmlElement::Parse up to the end of its start tag. An empty element
  // ends there; any other is pushed and its content follows.
  std::size_t ParseStartTag(std::size_t pos) {
    pos = SkipWhiteSpace(pos + 1);
    std::string_view name;
    if (!ReadName(pos, &name) || At(pos) == '\0') return kEnd;
    attributes_.clear();
    while (At(pos) != '\0') {
      pos = SkipWhiteSpace(pos);
      if (At(pos) == '\0') return kEnd;
      if (At(pos) == '/') return At(pos + 1) == '>' ? pos + 2 : kEnd;
      if (At(pos) == '>') {
        open_.push_back(name);
        return pos + 1;
      }
      std::string_view attribute;
      pos = ParseAttribute(pos, &attribute, nullptr);
      if (pos == kEnd || At(pos) == '\0') return kEnd;
      if (!attributes_.insert(attribute).second) return kEnd;  // a repeated attribute is an error
      mostAttributes_ = std::max(mostAttributes_, static_cast<int>(attributes_.size()));
    }
    return kEnd;
  }

  // TiXmlElement::Parse after its content: "</" + name, white space, '>'.
  std::size_t ParseEndTag(std::size_t pos) {
    const std::string_view name = open_.back();
    if (text_.substr(pos + 2, name.size()) != name) return kEnd;
    pos = SkipWhiteSpace(pos + 2 + name.size());
    if (At(pos) != '>') return kEnd;
    open_.pop_back();
    return pos + 1;
  }

  // TiXmlDocument::Parse and TiXmlElement::ReadValue, one loop with the open
  // elements on a stack of their own instead of the parser's recursion.
  void Walk() {
    if (text_.empty()) return;
    if (Byte(0) == 0xEF && Byte(1) == 0xBB && Byte(2) == 0xBF) encoding_ = Encoding::kUtf8;
    std::size_t pos = SkipWhiteSpace(0);
    while (pos != kEnd && At(pos) != '\0' && !unknown_) {
      const bool inElement = !open_.empty();
      if (At(pos) != '<') {
        if (!inElement) return;  // the document holds nothing but markup
        pos = ParseText(pos);
      } else if (inElement && StringEqual(pos, "</", false)) {
        pos = ParseEndTag(pos);
      } else {
        switch (Identify(pos)) {
          case Node::kElement:
            deepest_ = std::max(deepest_, static_cast<int>(open_.size()) + 1);
            if (deepest_ > stopAbove_) return;
            pos = ParseStartTag(pos);
            break;
          case Node::kDeclaration: {
            std::string encoding;
            pos = ParseDeclaration(pos, &encoding);
            if (!inElement && encoding_ == Encoding::kUnknown) encoding_ = EncodingNamed(encoding);
            break;
          }
          case Node::kComment:
            pos = ParseComment(pos);
            break;
          case Node::kCdata:
            pos = ParseCdata(pos);
            break;
          case Node::kUnknown:
            pos = ParseUnknown(pos);
            break;
        }
      }
      if (pos != kEnd) pos = SkipWhiteSpace(pos);
    }
  }

  const std::string_view text_;
  const int stopAbove_;
  Encoding encoding_ = Encoding::kUnknown;
  int deepest_ = 0;
  int mostAttributes_ = 0;
  bool unknown_ = false;
  std::vector<std::string_view> open_;  // names of the open elements, outermost first
  std::unordered_set<std::string_view> attributes_;
};

std::string Sentence(const char* what, int error) { return std::string(what) + ": " + std::strerror(error); }

}  // namespace

std::string XmlParserInput(std::string_view fileBytes) {
  fileBytes = fileBytes.substr(0, std::min(fileBytes.find('\0'), fileBytes.size()));
  std::string text;
  text.reserve(fileBytes.size());
  for (std::size_t i = 0; i < fileBytes.size(); ++i) {
    if (fileBytes[i] == '\r') {
      text.push_back('\n');
      if (i + 1 < fileBytes.size() && fileBytes[i + 1] == '\n') ++i;
    } else {
      text.push_back(fileBytes[i]);
    }
  }
  return text;
}

XmlExtent MeasureXml(std::string_view text, int stopAbove) { return TinyXmlWalk(text, stopAbove).Measure(); }

int XmlNestingDepth(std::string_view text, int stopAbove) { return MeasureXml(text, stopAbove).depth; }

ConfigFileText ReadConfigFile(const std::string& path) {
  ConfigFileText result;
  // Not blocking, so that a named pipe cannot hold the open up; only a
  // regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return result;
    result.status = ConfigFileText::Status::kUnreadable;
    result.problem = Sentence("无法打开配置文件", error);
    return result;
  }
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    result.status = ConfigFileText::Status::kUnreadable;
    result.problem = Sentence("无法读取配置文件", errno);
  } else if (!S_ISREG(info.st_mode)) {
    result.status = ConfigFileText::Status::kUnreadable;
    result.problem =
        S_ISDIR(info.st_mode) ? "配置文件是一个文件夹，无法读取" : "配置文件不是普通文件，无法读取";
  } else {
    char chunk[kReadChunkBytes];
    while (bytes.size() <= kMaxConfigFileBytes) {
      const ssize_t got = ::read(fd, chunk, sizeof(chunk));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result.status = ConfigFileText::Status::kUnreadable;
        result.problem = Sentence("无法读取配置文件", errno);
        break;
      }
      if (got == 0) break;
      bytes.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  if (result.status == ConfigFileText::Status::kUnreadable) return result;

  result.status = ConfigFileText::Status::kRefused;
  if (bytes.size() > kMaxConfigFileBytes) {
    result.problem = "配置文件大于" + std::to_string(kMaxConfigFileBytes) + "字节，拒绝读取";
    return result;
  }
  std::string text = XmlParserInput(bytes);
  const XmlExtent extent = MeasureXml(text);
  if (extent.depth == kXmlNestingUnknown) {
    result.problem = "配置文件在结尾处（或NUL字节前）有不完整的UTF-8字符，拒绝读取";
    return result;
  }
  if (extent.depth > kMaxConfigNesting) {
    result.problem = "配置文件的元素嵌套超过" + std::to_string(kMaxConfigNesting) + "层，拒绝读取";
    return result;
  }
  if (extent.attributes > kMaxConfigAttributes) {
    result.problem = "配置文件的元素有超过" + std::to_string(kMaxConfigAttributes) + "个属性，拒绝读取";
    return result;
  }
  result.status = ConfigFileText::Status::kRead;
  result.text = std::move(text);
  return result;
}

int ParseLeadingInt(const char* text) {
  if (text == nullptr) return 0;
  const char* cursor = text;
  while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  const char* digits = cursor;
  if (*digits == '+' || *digits == '-') ++digits;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return 0;
  const long long value = std::strtoll(cursor, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

}  // namespace wyncote

#include "platform/CodePage.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

constexpr const char* kDefaultAnsiCharset = "GBK";
constexpr const char* kAnsiCharsetVariable = "ZENTREL_ANSI_CHARSET";
constexpr char kDefaultCharacter = '?';

// Owns one iconv conversion descriptor.
class IconvHandle {
 public:
  IconvHandle(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
  ~IconvHandle() {
    if (valid()) iconv_close(handle_);
  }
  IconvHandle(const IconvHandle&) = delete;
  IconvHandle& operator=(const IconvHandle&) = delete;

  bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return handle_; }

 private:
  iconv_t handle_;
};

// Length of the character that begins at `text[0]` in `charset`, used to
// step over one unconvertible or invalid character.
size_t StepOverOneCharacter(const char* text, size_t left, const std::string& charset) {
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  if (charset == "UTF-8" || charset == "UTF8" || charset == "utf-8" || charset == "utf8") {
    size_t length = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
      length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
      length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
      length = 4;
    // Only step over the continuation bytes really present.
    size_t stepped = 1;
    while (stepped < length && stepped < left && (static_cast<unsigned char>(text[stepped]) & 0xC0) == 0x80) {
      ++stepped;
    }
    return stepped;
  }
  // Double-byte charsets: a lead byte with the high bit takes its trail byte.
  if (lead >= 0x81 && left >= 2) return 2;
  return 1;
}

}  // namespace

std::string AnsiCharset() {
  const char* chosen = std::getenv(kAnsiCharsetVariable);
  if (chosen != nullptr && chosen[0] != '\0') return chosen;
  return kDefaultAnsiCharset;
}

namespace {

constexpr const char* kUtf8 = "UTF-8";
constexpr size_t kAsciiEnd = 0x80;

std::string Normalized(const std::string& charset) {
  std::string name;
  for (char c : charset) {
    if (c != '-' && c != '_') name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  }
  return name;
}

// The codeset part of a locale name: "zh_CN.GB18030@x" gives "GB18030".
std::string CodesetOfLocaleName(const std::string& name) {
  const size_t dot = name.find('.');
  if (dot == std::string::npos) return std::string();
  const size_t at = name.find('@', dot);
  return name.substr(dot + 1, at == std::string::npos ? std::string::npos : at - dot - 1);
}

// Runs one conversion on an open descriptor, from its initial state, and
// appends the result to `result`.
void ConvertWith(iconv_t handle, const char* data, size_t size, const std::string& from,
                 std::string& result) {
  iconv(handle, nullptr, nullptr, nullptr, nullptr);
  result.reserve(result.size() + size + size / 2 + 8);
  char* in = const_cast<char*>(data);
  size_t inLeft = size;
  char buffer[1024];
  while (inLeft > 0) {
    char* out = buffer;
    size_t outLeft = sizeof(buffer);
    size_t converted = iconv(handle, &in, &inLeft, &out, &outLeft);
    result.append(buffer, out - buffer);
    if (converted != static_cast<size_t>(-1)) continue;
    if (errno == E2BIG) continue;
    // EILSEQ (invalid or unconvertible) and EINVAL (cut short at the end):
    // one replacement character, then go on after the offending character.
    result.push_back(kDefaultCharacter);
    size_t step = StepOverOneCharacter(in, inLeft, from);
    in += step;
    inLeft -= step;
    iconv(handle, nullptr, nullptr, nullptr, nullptr);
  }
  // Flush any shift state of stateful charsets.
  char* out = buffer;
  size_t outLeft = sizeof(buffer);
  iconv(handle, nullptr, nullptr, &out, &outLeft);
  result.append(buffer, out - buffer);
}

std::string ConvertWith(iconv_t handle, const std::string& text, const std::string& from) {
  std::string result;
  ConvertWith(handle, text.data(), text.size(), from, result);
  return result;
}

}  // namespace

CharsetConverter::CharsetConverter(const std::string& from, const std::string& to)
    : m_from(from), m_to(to), m_handle(iconv_open(to.c_str(), from.c_str())), m_asciiPassesThrough(false) {
  if (m_handle == reinterpret_cast<void*>(-1) || !SameCharset(from, kUtf8)) return;
  // In UTF-8 no byte below 0x80 is part of a longer character; when the
  // target keeps every such byte as it is, only the runs of other bytes
  // need the conversion.
  std::string ascii(kAsciiEnd, '\0');
  for (size_t byte = 0; byte < kAsciiEnd; ++byte) ascii[byte] = static_cast<char>(byte);
  m_asciiPassesThrough = ConvertWith(static_cast<iconv_t>(m_handle), ascii, m_from) == ascii;
}

CharsetConverter::~CharsetConverter() {
  if (m_handle != reinterpret_cast<void*>(-1)) iconv_close(static_cast<iconv_t>(m_handle));
}

std::string CharsetConverter::Convert(const std::string& text) {
  std::string result;
  ConvertAppend(text.data(), text.size(), result);
  return result;
}

void CharsetConverter::ConvertAppend(const char* data, size_t size, std::string& out) {
  if (size == 0) return;
  if (m_handle == reinterpret_cast<void*>(-1)) {
    out.append(data, size);
    return;
  }
  if (!m_asciiPassesThrough) {
    ConvertWith(static_cast<iconv_t>(m_handle), data, size, m_from, out);
    return;
  }
  const auto isAscii = [](char c) { return static_cast<unsigned char>(c) < kAsciiEnd; };
  const char* const end = data + size;
  const char* run = data;
  while (run != end) {
    const char* runEnd = std::find_if_not(run, end, isAscii);
    out.append(run, runEnd);
    run = runEnd;
    if (run == end) break;
    runEnd = std::find_if(run, end, isAscii);
    ConvertWith(static_cast<iconv_t>(m_handle), run, static_cast<size_t>(runEnd - run), m_from, out);
    run = runEnd;
  }
}

std::string ConvertCharset(const std::string& text, const char* from, const char* to) {
  if (text.empty()) return std::string();
  IconvHandle converter(to, from);
  if (!converter.valid()) return text;
  return ConvertWith(converter.get(), text, from);
}

bool SameCharset(const std::string& a, const std::string& b) { return Normalized(a) == Normalized(b); }

std::string TerminalCharset() {
  std::string codeset;
  if (locale_t locale = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
    codeset = nl_langinfo_l(CODESET, locale);
    freelocale(locale);
  } else {
    // A locale that is not installed still names its codeset.
    for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
      const char* value = std::getenv(variable);
      if (value != nullptr && value[0] != '\0') {
        codeset = CodesetOfLocaleName(value);
        break;
      }
    }
  }
  // The C locale's codeset is plain ASCII, in which no Chinese text shows.
  if (codeset.empty() || SameCharset(codeset, "ANSI_X3.4-1968") || SameCharset(codeset, "ASCII")) {
    return kUtf8;
  }
  return codeset;
}

std::string Utf8ToAnsiCodePage(const std::string& text) {
  return ConvertCharset(text, "UTF-8", AnsiCharset().c_str());
}

std::string AnsiCodePageToUtf8(const std::string& text) {
  return ConvertCharset(text, AnsiCharset().c_str(), "UTF-8");
}

}  // namespace platform

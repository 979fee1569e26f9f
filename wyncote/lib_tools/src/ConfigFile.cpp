#include "wyncote/ConfigFile.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace wyncote {
namespace {

constexpr std::size_t kReadChunkBytes = 16 * 1024;

bool StartsWith(std::string_view text, std::size_t pos, std::string_view prefix) {
  return text.compare(pos, prefix.size(), prefix) == 0;
}

}  // namespace

int XmlNestingDepth(std::string_view text, int stopAbove) {
  int depth = 0;
  int deepest = 0;
  std::size_t pos = 0;
  // Moves pos past the next `end`; false when the text ends first.
  auto skipPast = [&](std::size_t from, std::string_view end) {
    pos = text.find(end, from);
    if (pos == std::string_view::npos) return false;
    pos += end.size();
    return true;
  };
  while ((pos = text.find('<', pos)) != std::string_view::npos) {
    if (StartsWith(text, pos, "<!--")) {
      if (!skipPast(pos + 4, "-->")) break;
    } else if (StartsWith(text, pos, "<![CDATA[")) {
      if (!skipPast(pos + 9, "]]>")) break;
    } else if (StartsWith(text, pos, "<?")) {
      if (!skipPast(pos + 2, "?>")) break;
    } else if (StartsWith(text, pos, "<!")) {
      if (!skipPast(pos + 2, ">")) break;
    } else if (StartsWith(text, pos, "</")) {
      if (depth > 0) --depth;
      if (!skipPast(pos + 2, ">")) break;
    } else {
      // A start tag: find its '>' outside quoted attribute values.
      std::size_t i = pos + 1;
      char quote = 0;
      for (; i < text.size(); ++i) {
        const char c = text[i];
        if (quote != 0) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      const bool closed = i < text.size();
      const bool empty = closed && text[i - 1] == '/';
      deepest = std::max(deepest, depth + 1);
      if (!empty) ++depth;
      if (deepest > stopAbove || !closed) break;
      pos = i + 1;
    }
  }
  return deepest;
}

std::string ConfigFileProblem(std::FILE* file) {
  std::string text;
  std::rewind(file);
  char chunk[kReadChunkBytes];
  std::size_t got = 0;
  while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0) {
    text.append(chunk, got);
    if (text.size() > kMaxConfigFileBytes) break;
  }
  std::rewind(file);
  if (text.size() > kMaxConfigFileBytes) {
    return "配置文件大于" + std::to_string(kMaxConfigFileBytes) + "字节，拒绝读取";
  }
  if (XmlNestingDepth(text) > kMaxConfigNesting) {
    return "配置文件的元素嵌套超过" + std::to_string(kMaxConfigNesting) + "层，拒绝读取";
  }
  return std::string();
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

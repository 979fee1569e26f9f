#include "Config.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <sstream>

#include <tinyxml.h>

#include "platform/CodePage.h"
#include "wyncote/ConfigFile.h"
#include "wyncote/Logger.h"

namespace {

void ReadText(const TiXmlElement& element, const char* name, std::string& field) {
  std::string value;
  if (element.QueryStringAttribute(name, &value) == TIXML_SUCCESS) field = value;
}

// A leading decimal integer, as the "%d" conversion reads it.
void ReadInt(const TiXmlElement& element, const char* name, int& field) {
  const char* text = element.Attribute(name);
  if (text != nullptr) field = wyncote::ParseLeadingInt(text);
}

std::string CharsetOfCodePage(int codePage) {
  switch (codePage) {
    case kAnsiCodePage:
      return platform::AnsiCharset();
    case kUtf8CodePage:
      return "UTF-8";
    case 936:
      return "GBK";
    default:
      return "CP" + std::to_string(codePage);
  }
}

}  // namespace

Config& Config::GetInstance() {
  static Config instance;
  return instance;
}

bool Config::Load(const std::string& path) {
  bannerSwitch = false;

  // A missing or unreadable file leaves a document without elements; a file
  // that does not parse to its end is refused, after the lookups of the root
  // and quote elements, which name what such a break cost. The parser reads
  // the very bytes that were screened.
  TiXmlDocument document;
  const wyncote::ConfigFileText file = wyncote::ReadConfigFile(path);
  switch (file.status) {
    case wyncote::ConfigFileText::Status::kRefused:
      WRITE_LOG(LOG_LEVEL_ERROR, "%s: %s", path.c_str(), file.problem.c_str());
      return false;
    case wyncote::ConfigFileText::Status::kUnreadable:
      WRITE_LOG(LOG_LEVEL_ERROR, "%s: %s", path.c_str(), file.problem.c_str());
      break;
    case wyncote::ConfigFileText::Status::kMissing: {
      // Named with the folder it was looked for in: the program reads it
      // from its working directory, wherever it was started.
      std::error_code error;
      const std::filesystem::path absolute = std::filesystem::absolute(path, error);
      WRITE_LOG(LOG_LEVEL_ERROR, "%s: 配置文件不存在（%s）", path.c_str(),
                error ? path.c_str() : absolute.lexically_normal().string().c_str());
      break;
    }
    case wyncote::ConfigFileText::Status::kRead:
      document.Parse(file.text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
      break;
  }
  // Where the parser stopped, when that cost an element: before the line
  // that names the element. The parser places only some of its errors; for
  // the others the start of the last thing it read is given.
  auto logParseError = [&] {
    if (!document.Error()) return;
    const wyncote::XmlPosition at = wyncote::XmlErrorPosition(document);
    if (at.row <= 0) {
      WRITE_LOG(LOG_LEVEL_ERROR, "%s: XML格式错误：%s", path.c_str(), document.ErrorDesc());
    } else {
      WRITE_LOG(LOG_LEVEL_ERROR, "%s: XML格式错误，第%d行第%d列：%s", path.c_str(), at.row, at.column,
                document.ErrorDesc());
    }
  };

  const TiXmlElement* root = document.FirstChildElement("root");
  if (root == nullptr) {
    logParseError();
    WRITE_LOG(LOG_LEVEL_ERROR, "XML需要root根元素");
    return false;
  }
  const TiXmlElement* quote = root->FirstChildElement("quote");
  if (quote == nullptr) {
    logParseError();
    WRITE_LOG(LOG_LEVEL_ERROR, "没有找到quote节点");
    return false;
  }
  // A file that does not parse to its end (cut off inside an element, say)
  // is refused as a whole: what the parser kept before the break is no
  // configuration to start with.
  if (document.Error()) {
    logParseError();
    return false;
  }
  ReadText(*quote, "ip", ip);
  ReadInt(*quote, "port", port);
  ReadText(*quote, "username", username);
  ReadText(*quote, "password", password);

  const TiXmlElement* banner = root->FirstChildElement("banner");
  if (banner == nullptr) {
    logParseError();
    WRITE_LOG(LOG_LEVEL_ERROR, "没有找到banner节点");
    return false;
  }
  ReadText(*banner, "id", id);
  ReadText(*banner, "key", key);
  ReadInt(*banner, "productID", productID);
  ReadText(*banner, "channel_name", channel_name);
  ReadText(*banner, "reg_class", reg_class);

  if (channelRequest_) channelRequest_(*this);
  return true;
}

std::wstring ToWide(const char* text, int codePage) {
  if (text == nullptr || *text == '\0') return std::wstring();
  const std::string charset = CharsetOfCodePage(codePage);
  iconv_t cd = iconv_open("WCHAR_T", charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::wstring();

  std::wstring result;
  char* in = const_cast<char*>(text);
  size_t inLeft = std::strlen(text);
  wchar_t buffer[256];
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(buffer);
    size_t outLeft = sizeof(buffer);
    size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
    result.append(buffer, (sizeof(buffer) - outLeft) / sizeof(wchar_t));
    if (rc == static_cast<size_t>(-1)) {
      if (errno == E2BIG) continue;
      // An invalid or cut-off sequence: one byte becomes '?', then go on.
      result.push_back(L'?');
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return result;
}

std::string FormatFixed(double value, int precision) {
  std::ostringstream stream;
  stream << std::fixed << std::setprecision(precision) << value;
  return stream.str();
}

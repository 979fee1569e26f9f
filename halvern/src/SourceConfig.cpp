#include "SourceConfig.h"

#include <tinyxml.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "ModuleStatic.h"
#include "StatusTexts.h"
#include "platform/Module.h"
#include "wyncote/Logger.h"

namespace halvern {
namespace {

constexpr const char* kConfigFileName = "config.xml";
// The loader's log lines carry this source name, as they always have.
constexpr const char* kLoaderSourceName = "xmlconfig";

std::string TextAttribute(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

int ParseLeadingInt(const char* text) {
  if (text == nullptr) return 0;
  const char* cursor = text;
  while (std::isspace(static_cast<unsigned char>(*cursor))) ++cursor;
  const char* digits = cursor;
  if (*digits == '+' || *digits == '-') ++digits;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return 0;
  errno = 0;
  long value = std::strtol(cursor, nullptr, 10);
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

std::string ExecutableFolder() {
  std::string path = platform::ModuleFilePath(nullptr);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SourceConfigList::LoadConfig(const StatusSink& report) {
  return LoadConfigFile(ExecutableFolder() + kConfigFileName, report);
}

bool SourceConfigList::LoadConfigFile(const std::string& path, const StatusSink& report) {
  report(STATUS_INFO, 0, text::kReadingConfig);

  // What TinyXML could read is used even when the file breaks off later.
  TiXmlDocument document(path.c_str());
  document.LoadFile(TIXML_DEFAULT_ENCODING);

  const TiXmlElement* root = document.FirstChildElement("root");
  if (root == nullptr) {
    CLogger::GetInstance()->LogFormat("%s(%d): %s", kLoaderSourceName, __LINE__, text::kLogNoRoot);
    report(STATUS_INFO, 0, text::kConfigError);
    return false;
  }
  const TiXmlElement* sources = root->FirstChildElement("srcs");
  if (sources == nullptr) {
    CLogger::GetInstance()->LogFormat("%s(%d): %s", kLoaderSourceName, __LINE__, text::kLogNoSrcs);
    report(STATUS_INFO, 0, text::kConfigError);
    return false;
  }

  std::vector<SourceConfig> entries;
  // The list starts at the first "src"; every element after it is a source,
  // whatever its name.
  for (const TiXmlElement* element = sources->FirstChildElement("src"); element != nullptr;
       element = element->NextSiblingElement()) {
    SourceConfig entry;
    entry.id = static_cast<int>(entries.size()) + 1;
    entry.name = TextAttribute(*element, "name");
    entry.ip = TextAttribute(*element, "ip");
    entry.port = ParseLeadingInt(element->Attribute("port"));
    entry.username = TextAttribute(*element, "username");
    entry.password = TextAttribute(*element, "password");
    entry.level = ParseLeadingInt(element->Attribute("level"));
    entries.push_back(std::move(entry));
  }
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries = std::move(entries);
  }
  report(STATUS_INFO, 0, text::kConfigRead);
  return true;
}

void SourceConfigList::SetSourceStatus(int id, bool status) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (SourceConfig& entry : m_entries) {
    if (entry.id == id) {
      entry.status = status ? 1 : 0;
      return;
    }
  }
}

size_t SourceConfigList::Size() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries.size();
}

std::vector<SourceConfig> SourceConfigList::Entries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_entries;
}

namespace {
ModuleStatic<SourceConfigList> g_sourceConfigs;
}  // namespace

SourceConfigList& GetSourceConfigs() { return g_sourceConfigs.Get(); }

void DestroySourceConfigs() { g_sourceConfigs.Destroy(); }

}  // namespace halvern

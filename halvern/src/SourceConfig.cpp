#include "SourceConfig.h"

#include <tinyxml.h>

#include <cstdio>

#include "ModuleStatic.h"
#include "StatusTexts.h"
#include "platform/Module.h"
#include "wyncote/ConfigFile.h"
#include "wyncote/Logger.h"
#include "wyncote/StringUtil.h"

namespace halvern {
namespace {

// The loader's log lines carry this source name, as they always have.
constexpr const char* kLoaderSourceName = "xmlconfig";

// Where the parser stopped in a document that is not well-formed, as
// "第R行第C列：<what>" (the start of the last node it read when it placed the
// error nowhere); "" for a well-formed one.
std::string ParseErrorText(const TiXmlDocument& document) {
  if (!document.Error()) return std::string();
  const wyncote::XmlPosition at = wyncote::XmlErrorPosition(document);
  const std::string what = TextForLog(document.ErrorDesc() != nullptr ? document.ErrorDesc() : "");
  if (at.row <= 0) return what;
  return "第" + std::to_string(at.row) + "行第" + std::to_string(at.column) + "列：" + what;
}

// The element whose start tag the parser broke off in (a file cut off inside
// an attribute, say): its attributes were not all read. Such an error ends
// the parse at once, so it is the last element the parser made.
const TiXmlElement* ElementCutShort(const TiXmlDocument& document) {
  if (document.ErrorId() != TiXmlBase::TIXML_ERROR_PARSING_ELEMENT &&
      document.ErrorId() != TiXmlBase::TIXML_ERROR_READING_ATTRIBUTES)
    return nullptr;
  return wyncote::LastXmlNode(document)->ToElement();
}

std::string TextAttribute(const TiXmlElement& element, const char* name) {
  const char* value = element.Attribute(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string ExecutableFolder() {
  std::string path = platform::ModuleFilePath(nullptr);
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool SourceConfigList::LoadConfig(const std::string& path, const StatusSink& report) {
  report(STATUS_INFO, 0, text::kReadingConfig);

  // What TinyXML could read is used even when the file breaks off later; a
  // missing or unreadable file leaves the document empty. The parser reads
  // the very bytes that were screened.
  TiXmlDocument document;
  const wyncote::ConfigFileText file = wyncote::ReadConfigFile(path);
  // One line, in the log and to the host, names the file read (beside the
  // host's executable, where a host's author may not look) and what is
  // wrong with it; the texts that follow say what the loader made of it.
  const std::string shownPath = TextForLog(path);
  const auto nameTheFile = [&](const std::string& line) {
    CLogger::GetInstance()->LogFormat("%s(%d): %s", kLoaderSourceName, __LINE__, line.c_str());
    report(STATUS_INFO, 0, line);
  };
  switch (file.status) {
    case wyncote::ConfigFileText::Status::kRefused:
      nameTheFile(shownPath + ": " + file.problem);
      report(STATUS_INFO, 0, text::kConfigError);
      return false;
    case wyncote::ConfigFileText::Status::kUnreadable:
      nameTheFile(shownPath + ": " + file.problem);
      break;
    case wyncote::ConfigFileText::Status::kMissing:
      nameTheFile(shownPath + ": " + text::kConfigMissing);
      break;
    case wyncote::ConfigFileText::Status::kRead:
      document.Parse(file.text.c_str(), nullptr, TIXML_DEFAULT_ENCODING);
      if (document.Error())
        nameTheFile(shownPath + ": " + text::kConfigNotWellFormed + ParseErrorText(document));
      break;
  }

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
  std::size_t ignored = 0;
  // The list starts at the first "src"; every element after it is a source,
  // whatever its name.
  // A source element broken off in its start tag is not a source: its port
  // would read as 0 where the file simply ends.
  const TiXmlElement* cutShort = ElementCutShort(document);
  for (const TiXmlElement* element = sources->FirstChildElement("src"); element != nullptr;
       element = element->NextSiblingElement()) {
    if (element == cutShort) continue;
    if (entries.size() == kMaxSources) {
      ++ignored;
      continue;
    }
    SourceConfig entry;
    entry.id = static_cast<int>(entries.size()) + 1;
    entry.name = TextAttribute(*element, "name");
    entry.ip = TextAttribute(*element, "ip");
    entry.port = wyncote::ParseLeadingInt(element->Attribute("port"));
    entry.username = TextAttribute(*element, "username");
    entry.password = TextAttribute(*element, "password");
    entry.level = wyncote::ParseLeadingInt(element->Attribute("level"));
    if (!wyncote::IsValidPort(entry.port)) {
      CLogger::GetInstance()->LogFormat("%s(%d): %s%s%s%d%s", kLoaderSourceName, __LINE__,
                                        text::kSourcePrefix, TextForLog(entry.name).c_str(),
                                        text::kLogPortPrefix, entry.port, text::kLogPortOutOfRange);
    }
    entries.push_back(std::move(entry));
  }
  if (ignored > 0) {
    CLogger::GetInstance()->LogFormat("%s(%d): %s%zu%s%zu%s", kLoaderSourceName, __LINE__,
                                      text::kLogTooManySources, kMaxSources, text::kLogSourcesIgnored,
                                      ignored, text::kLogSourcesIgnoredEnd);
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

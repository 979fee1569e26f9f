// The quote sources of config.xml, the file beside the host's executable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "StatusNotify.h"

namespace halvern {

// One source element of config.xml.
struct SourceConfig {
  int id = 0;        // 1-based position in the file: the source id
  std::string name;  // UTF-8
  std::string ip;
  int port = 0;
  std::string username;
  std::string password;
  int level = 0;       // subscription mode sent with every subscription request
  uint8_t status = 0;  // 1 while the source's session is ready
};

// Sources a configuration may list. Each source costs its session three to
// five threads and a connection; the elements after the first kMaxSources
// are not read, and one log line says how many were left out.
constexpr std::size_t kMaxSources = 64;

// The process-wide source list. Entries do not change after loading except
// their status bytes; every access is locked, so the host may read while
// sessions set statuses.
class SourceConfigList {
 public:
  // Loads the given file (config.xml beside the host's executable), replacing
  // the list. Reports "正在读取配置文件...", then "读取配置文件成功" or
  // "配置文件读取出错！！！" (code 1, source id 0). False when the file is
  // missing or unreadable (a folder, say: logged), has no root or no srcs
  // element, or is far larger or deeper than any configuration
  // (wyncote::ReadConfigFile, logged); a srcs
  // without source elements loads an empty list. A source whose port is
  // outside 1 to 65535 is listed and logged; its session's start fails.
  // Only the first kMaxSources source elements are listed (logged).
  // A file that is missing, unreadable, refused or not well-formed is named
  // first, in one log line and report, with what is wrong with it (for XML
  // errors the parser's line and column). Of a broken file the sources read
  // before the break are listed, not one broken off in its start tag.
  bool LoadConfig(const std::string& path, const StatusSink& report);

  // Sets the status byte of the first entry with this id; none: nothing.
  void SetSourceStatus(int id, bool status);

  size_t Size() const;
  // Copies of the entries with their current status bytes.
  std::vector<SourceConfig> Entries() const;

 private:
  mutable std::mutex m_mutex;
  std::vector<SourceConfig> m_entries;
};

// The process-wide list; it lives until the library is unloaded.
SourceConfigList& GetSourceConfigs();
// Frees the list when the library is unloaded with dlclose (no user left).
void DestroySourceConfigs();

// Folder of the process's executable, with its trailing '/' ("" if unknown).
std::string ExecutableFolder();

}  // namespace halvern

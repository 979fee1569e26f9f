/*
 * Test helpers shared by the library's tests: a temporary folder that deletes itself, reading and
 * writing whole files as raw bytes, and splitting a file into lines at the logger's "\r\n" line
 * ends.
 */
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/Wait.h"

namespace testsupport {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the trailing XXXXXX with unique characters in place, so it needs a
    // writable, NUL-terminated copy rather than the string's own storage.
    std::string pattern = (std::filesystem::temp_directory_path() / "wyncote-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    path_ = mkdtemp(buffer.data()) ? buffer.data() : "";
  }
  ~TempDir() {
    // The error_code overload of remove_all reports failure instead of throwing, so the destructor
    // never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Copying is deleted so that two objects never remove the same folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

inline void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

// Lines of a file split at "\r\n" (the line ends the logger writes).
inline std::vector<std::string> ReadLines(const std::string& path) {
  const std::string content = ReadFile(path);
  std::vector<std::string> lines;
  size_t start = 0;
  // For "a\r\nb" the loop takes "a" and moves start to 3; the tail "b" has no line end and is
  // taken below. A file ending in "\r\n" gives no empty last line.
  for (size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(content.substr(start, end - start));
  }
  if (start < content.size()) lines.push_back(content.substr(start));
  return lines;
}

}  // namespace testsupport

/*
 * Runs the host executable through the shell and parses the report file it writes. RunHostProgram
 * copies the binary into the folder, writes config.xml, and runs the binary with the module path,
 * the mode and the report path. It then reads the report's tagged lines (STATUS, INIT, SOURCE,
 * THREADS and others) into a HostRun, hex-decoding status texts and source records.
 * ExpectedSourceRecord builds the byte image of a tagQuoteSourceInfo to compare with those
 * records, and TextsOf filters statuses by source id.
 */
#include "support/HostProgram.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace halvern::test {
namespace {

// Decodes pairs of hex digits and drops an odd last digit; for example "e4b" gives the single byte
// 0xE4.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// Copies only texts shorter than the field, which leaves room for the terminating zero from the
// earlier memset. A longer text leaves the field all zeros.
template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
  if (text.size() < N) std::memcpy(field, text.data(), text.size());
}

}  // namespace

HostRun RunHostProgram(const std::string& folder, const std::string& configXml, const std::string& mode) {
  namespace fs = std::filesystem;
  fs::path host = fs::path(folder) / "halvern_host";
  // Overwrites a copy left by an earlier run in the same folder.
  fs::copy_file(HALVERN_HOST_PATH, host, fs::copy_options::overwrite_existing);
  // An empty configXml writes no file, for runs that test a missing config.
  if (!configXml.empty()) std::ofstream(fs::path(folder) / "config.xml", std::ios::binary) << configXml;

  HostRun run;
  fs::path report = fs::path(folder) / "host-report.txt";
  // A library unloaded with dlclose leaves what its load-time singletons
  // hold (the logger, the private schema runtime's descriptors) unreachable,
  // which the leak checker of a sanitizer build reports against an unknown
  // module. The library's own code is leak-checked by the in-process tests.
  const char* sanitizerOptions = std::getenv("ASAN_OPTIONS");
  // detect_leaks=0 is appended after the caller's own ASAN_OPTIONS, so it applies on top of them.
  std::string environment =
      "ASAN_OPTIONS='" + std::string(sanitizerOptions ? sanitizerOptions : "") + ":detect_leaks=0' ";
  std::string command = environment + "'" + host.string() + "' '" + HALVERN_MODULE_PATH + "' " + mode + " '" +
                        report.string() + "' > '" + (fs::path(folder) / "host-console.txt").string() +
                        "' 2>&1";
  int status = std::system(command.c_str());
  // A child ended by a signal, or a failed system call, gives -1.
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A missing report file leaves output empty and every field at its default, such as -99.
  std::ifstream reportFile(report, std::ios::binary);
  std::stringstream content;
  content << reportFile.rdbuf();
  run.output = content.str();

  std::istringstream lines(run.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string tag;
    fields >> tag;
    if (tag == "STATUS") {
      HostStatus report;
      std::string hex;
      // Texts arrive as hex so that spaces and line breaks inside them survive this
      // whitespace-split parse.
      fields >> report.code >> report.sourceId >> hex;
      report.text = FromHex(hex);
      run.statuses.push_back(report);
    } else if (tag == "INIT") {
      fields >> run.initResult;
    } else if (tag == "UNINIT") {
      fields >> run.unInitResult;
    } else if (tag == "DLCLOSE") {
      fields >> run.dlcloseResult;
    } else if (tag == "SOURCE") {
      std::string hex;
      fields >> hex;
      run.sourceRecords.push_back(FromHex(hex));
    } else if (tag == "QUOTES") {
      fields >> run.quotes;
    } else if (tag == "LATE") {
      fields >> run.late;
    } else if (tag == "THREADS") {
      fields >> run.threadsBefore >> run.threadsAfterInit >> run.threadsAtEnd;
    }
  }
  // What the program and the library wrote to the console (a sanitizer's
  // report among it), for failure messages.
  std::ifstream console(fs::path(folder) / "host-console.txt", std::ios::binary);
  std::stringstream consoleText;
  consoleText << console.rdbuf();
  // The console text follows a separator line, so failure messages show both the report and the
  // console.
  run.output += "--- console ---\n" + consoleText.str();
  return run;
}

std::string ExpectedSourceRecord(uint16_t index, uint16_t port, const std::string& ansiName,
                                 const std::string& username, const std::string& password,
                                 const std::string& ip, uint16_t status) {
  tagQuoteSourceInfo info;
  // Zeroing first makes padding and unused text bytes zero, so records can be compared byte for
  // byte.
  std::memset(&info, 0, sizeof(info));
  info.index = index;
  info.port = port;
  CopyText(info.name, ansiName);
  CopyText(info.username, username);
  CopyText(info.password, password);
  CopyText(info.ip, ip);
  info.status = status;
  // The whole struct, padding included, sizeof(info) bytes long.
  return std::string(reinterpret_cast<const char*>(&info), sizeof(info));
}

std::vector<std::string> TextsOf(const HostRun& run, int sourceId) {
  std::vector<std::string> texts;
  for (const HostStatus& status : run.statuses) {
    if (status.sourceId == sourceId) texts.push_back(status.text);
  }
  return texts;
}

}  // namespace halvern::test

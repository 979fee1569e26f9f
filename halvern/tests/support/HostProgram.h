// Runs the C host program from a temporary folder with its config.xml and
// reads back what it printed.
#pragma once

#include <string>
#include <vector>

#include "Halvern.h"

namespace halvern::test {

struct HostStatus {
  int code = 0;
  int sourceId = 0;
  std::string text;  // bytes as the host received them
};

struct HostRun {
  int exitCode = -1;
  int initResult = -99;
  int unInitResult = -99;  // -99 when the host did not call UnInit
  int dlcloseResult = -99;
  std::vector<HostStatus> statuses;
  std::vector<std::string> sourceRecords;  // raw bytes of each tagQuoteSourceInfo
  int threadsBefore = -1;
  int threadsAfterInit = -1;
  int threadsAtEnd = -1;
  int quotes = -1;     // quotes received before the end (exit modes)
  int late = -1;       // callbacks after the end
  std::string output;  // everything, for failure messages
};

// Copies the host program into `folder`, writes config.xml there (none when
// `configXml` is empty) and runs the host against libHalvern.so in `mode`
// (one of the endings listed in host/halvern_host.c).
HostRun RunHostProgram(const std::string& folder, const std::string& configXml, const std::string& mode);

// The record the library should hand out for a source.
std::string ExpectedSourceRecord(uint16_t index, uint16_t port, const std::string& ansiName,
                                 const std::string& username, const std::string& password,
                                 const std::string& ip, uint16_t status);

// The status texts of one source, prefix included, in the order received.
std::vector<std::string> TextsOf(const HostRun& run, int sourceId);

}  // namespace halvern::test

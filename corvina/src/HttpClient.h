// The desktop program's small HTTPS client on libcurl's easy interface: one
// GET into a string, and one GET into a file.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

class HttpClient {
 public:
  // Time limits of the transfers. Get is bounded as a whole; a download may
  // take as long as it keeps moving, and ends when it stays below the low
  // speed for that long.
  struct Timeouts {
    long connectMs = 10000;
    long getTotalMs = 10000;
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 10;
  };

  // Result of Get when no transfer handle could be made.
  static constexpr int kNoHandle = 2;

  // The program's client, made at first use; lives until process exit.
  static HttpClient* GetInstance();

  HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET of `url`; the body is appended to `*out`. `headers` (may be
  // null) are sent in order. TLS peer and host name are always verified,
  // against `caFile` when given, else the CA bundle setting, else the
  // system's trust store. Returns libcurl's result code (0 = success).
  int Get(const std::string& url, std::string* out, const std::vector<std::string>* headers,
          const char* caFile);

  // One GET of `url` into the file `path`. The body goes to a new temporary
  // file beside `path` (created exclusively, so no link placed there is
  // followed) that replaces `path` only when the whole transfer succeeded;
  // an HTTP error status, a dropped or stalled transfer leaves no file.
  // Returns 0 on success, -1 otherwise.
  int Download(const std::string& url, const std::string& path);

  // The CA bundle file that both requests trust ("" = the system store).
  void SetCaBundle(std::string path) { caBundle_ = std::move(path); }
  const std::string& CaBundle() const { return caBundle_; }
  void SetTimeouts(const Timeouts& timeouts) { timeouts_ = timeouts; }
  const Timeouts& GetTimeouts() const { return timeouts_; }
  // Where the debug output goes (standard output by default).
  void SetDebugOutput(std::FILE* output) { debugOutput_ = output; }

  // When true, libcurl's verbose output is printed by kind; the value of an
  // outgoing "X-LC-Key:" header is masked.
  bool debug = false;
  // When set, receives the download progress in percent.
  std::function<void(int percent)> progress;

 private:
  std::string caBundle_;
  Timeouts timeouts_;
  std::FILE* debugOutput_ = stdout;
};

// `text` with the value of every "X-LC-Key:" header line replaced by "****",
// so the application key never reaches a log or a console.
std::string MaskApplicationKey(const std::string& text);

// The desktop program's small HTTPS client on libcurl's easy interface: one
// GET into a string, and one GET into a file.
#pragma once

#include <cstddef>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "wyncote/StringUtil.h"  // TextForLog, HoldsControlCharacters for outside text

class HttpClient {
 public:
  // Limits of the transfers. Get is bounded as a whole, in time and in the
  // body it keeps. A download is bounded as a whole too (time and size), and
  // ends earlier when it stays below the low speed for that long. Both wait
  // at most connectMs for the TCP connection and the TLS handshake.
  struct Limits {
    long connectMs = 10000;
    long getTotalMs = 10000;
    // Get keeps at most this many bytes of a body plus one: a body that is
    // longer ends the transfer, and the extra byte shows the caller that
    // the body was cut.
    size_t getMaxBytes = 1 << 20;
    long downloadTotalMs = 30000;
    long long downloadMaxBytes = 16LL << 20;
    long lowSpeedBytesPerSecond = 1;
    long lowSpeedSeconds = 10;
  };

  // Why the last Download failed.
  enum class DownloadError {
    kNone,
    kRefused,         // not an https address: nothing was sent
    kConnectTimeout,  // no TCP connection or TLS handshake within connectMs
    kTimeLimit,       // the transfer as a whole took downloadTotalMs
    kStalled,         // below the low speed for lowSpeedSeconds
    kSizeLimit,       // the body was (or was declared) longer than downloadMaxBytes
    kStatus,          // an answer other than 2xx (a redirect is not followed)
    kTransfer,        // TLS failure, dropped connection, ...
    kFile,            // the file could not be written or moved into place
  };

  // Result of Get when no transfer handle could be made.
  static constexpr int kNoHandle = 2;

  // The program's client, made at first use; lives until process exit.
  static HttpClient* GetInstance();

  HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // One GET of `url`; the body is appended to `*out`. `headers` (may be
  // null) are sent in order. Only https addresses are fetched: any other
  // is refused (logged) before anything is sent, and a redirect is never
  // followed. TLS peer and host name are always verified, against `caFile`
  // when given, else the CA bundle setting, else the system's trust store.
  // Returns libcurl's result code (0 = success); LastStatus and
  // LastErrorText tell the rest of how it ended.
  int Get(const std::string& url, std::string* out, const std::vector<std::string>* headers,
          const char* caFile);
  // The HTTP status of the last Get's answer (0 when none arrived) and
  // libcurl's text for its failure ("" after a success).
  long LastStatus() const { return lastStatus_; }
  const std::string& LastErrorText() const { return lastErrorText_; }

  // One GET of `url` into the file `path`. The body goes to a new temporary
  // file beside `path` (created exclusively, so no link placed there is
  // followed) that replaces `path` only when the whole transfer succeeded
  // within the limits with a 2xx answer; anything else leaves no file and
  // logs why. Only https addresses, as for Get. Returns 0 on success, -1
  // otherwise (LastDownloadError says why).
  int Download(const std::string& url, const std::string& path);
  // The same within `limits` in place of the client's own, for a caller
  // that shares one budget among several downloads.
  int Download(const std::string& url, const std::string& path, const Limits& limits);
  DownloadError LastDownloadError() const { return lastDownloadError_; }

  // The CA bundle file that both requests trust ("" = the system store).
  void SetCaBundle(std::string path) { caBundle_ = std::move(path); }
  const std::string& CaBundle() const { return caBundle_; }
  void SetLimits(const Limits& limits) { limits_ = limits; }
  const Limits& GetLimits() const { return limits_; }
  // Where the debug output goes (standard output by default).
  void SetDebugOutput(std::FILE* output) { debugOutput_ = output; }

  // When true, libcurl's verbose output is printed by kind; the value of an
  // outgoing "X-LC-Key:" header is masked.
  bool debug = false;
  // When set, receives the download progress in percent.
  std::function<void(int percent)> progress;

 private:
  // Get's transfer; `reason` receives libcurl's message (CURL_ERROR_SIZE
  // bytes).
  int Fetch(const std::string& url, std::string* out, const std::vector<std::string>* headers,
            const char* caFile, char* reason);
  // Download's transfer; `reason` receives libcurl's message
  // (CURL_ERROR_SIZE bytes).
  DownloadError DownloadToFile(const std::string& url, const std::string& path, const Limits& limits,
                               char* reason);

  std::string caBundle_;
  Limits limits_;
  DownloadError lastDownloadError_ = DownloadError::kNone;
  long lastStatus_ = 0;
  std::string lastErrorText_;
  std::FILE* debugOutput_ = stdout;
};

// `text` with the value of every "X-LC-Key:" header line replaced by "****",
// so the application key never reaches a log or a console.
std::string MaskApplicationKey(const std::string& text);

// True when `url` starts with "https://" (the scheme in any case).
bool IsHttpsAddress(const std::string& url);

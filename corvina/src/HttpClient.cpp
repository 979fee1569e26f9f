/*
 * Performs HTTPS GETs through libcurl's easy interface, one into a string and one into a file. Get
 * hands Fetch a stack error buffer, and Download hands DownloadToFile one too; each inner method
 * builds a fresh easy handle, applies the shared options from SetCommonOptions and runs one
 * transfer. Get and Download then turn the outcome into the client's last status, error text or
 * DownloadError. A download writes through a TemporaryFile beside the target, which is renamed
 * over the target only on success and is otherwise unlinked when it goes out of scope.
 */
#include "HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>

#include "wyncote/Logger.h"

namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// A temporary file that is removed unless it was moved into place.
class TemporaryFile {
 public:
  // The template sits in the target's own folder so that the final rename stays within one
  // filesystem. For example, "/data/img.png" gives "/data/.download-XXXXXX", and a bare "img.png"
  // gives ".download-XXXXXX" in the working directory.
  explicit TemporaryFile(const std::string& target) : path_(TemplateFor(target)) {
    // mkstemp opens with O_CREAT | O_EXCL: a file or link already at the
    // name makes it pick another, never follow it.
    fd_ = ::mkstemp(&path_[0]);
    created_ = fd_ >= 0;
  }
  // Removes the file on every early return of DownloadToFile; after a successful MoveTo the name
  // belongs to the target and is left alone.
  ~TemporaryFile() {
    Close();
    if (created_ && !committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // Closing twice is harmless: fd_ is reset to -1 even when close() fails, and a second call
  // reports true.
  bool Close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }
  // rename() replaces what is at `target`, a symbolic link itself rather
  // than what it points to.
  bool MoveTo(const std::string& target) {
    // Closes first, so a failed close (data not written out) stops the rename and the destructor
    // unlinks the file.
    if (!Close()) return false;
    if (::rename(path_.c_str(), target.c_str()) != 0) return false;
    committed_ = true;
    return true;
  }

 private:
  static std::string TemplateFor(const std::string& target) {
    const std::string::size_type slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    return folder + ".download-XXXXXX";
  }

  std::string path_;
  int fd_ = -1;
  bool created_ = false;
  bool committed_ = false;
};

constexpr mode_t kDownloadedFileMode = 0644;

// The only scheme either request fetches, also after a redirect.
constexpr char kAllowedProtocols[] = "https";

struct AnswerTarget {
  std::string* out = nullptr;
  size_t maxBytes = 0;
};

// Per-download state for WriteToFile: `written` counts the bytes accepted so far, and the two
// flags tell DownloadToFile whether a zero return meant a disk failure or the size limit.
struct DownloadTarget {
  int fd = -1;
  long long maxBytes = 0;
  long long written = 0;
  bool failed = false;
  bool tooLong = false;
};

// Any return other than the chunk's byte count makes libcurl end the transfer with a write error.
// That is how a null target and a body over the limit stop Get.
size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  auto* answer = static_cast<AnswerTarget*>(target);
  if (answer == nullptr || answer->out == nullptr || data == nullptr) return static_cast<size_t>(-1);
  const size_t total = size * count;
  std::string& out = *answer->out;
  // One byte beyond the limit is kept, so the caller sees the body was cut.
  if (out.size() + total > answer->maxBytes) {
    // Example: maxBytes 10, 8 bytes kept, chunk of 5. Then room = 11 - 8 = 3, so out grows to 11
    // bytes (the limit plus one) and the transfer stops.
    const size_t room = answer->maxBytes + 1 > out.size() ? answer->maxBytes + 1 - out.size() : 0;
    out.append(data, std::min(room, total));
    return 0;
  }
  out.append(data, total);
  return count;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
  auto* file = static_cast<DownloadTarget*>(target);
  const size_t total = size * count;
  // The check runs before any byte is written, so a chunk that would pass the limit is dropped
  // whole.
  if (file->written + static_cast<long long>(total) > file->maxBytes) {
    file->tooLong = true;
    return 0;
  }
  file->written += static_cast<long long>(total);
  size_t written = 0;
  while (written < total) {
    const ssize_t n = ::write(file->fd, data + written, total - written);
    // A write interrupted by a signal is retried. A short write loops for the rest of the chunk.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      file->failed = true;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return count;
}

// A total of 0 (length not yet known) reports nothing. Otherwise, 512 of 2048 bytes reports 25.
// Returning 0 lets the transfer go on.
int ReportProgress(void* client, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* self = static_cast<HttpClient*>(client);
  if (self->progress && total > 0) {
    self->progress(static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * 100));
  }
  return 0;
}

// Types not listed, such as raw TLS data, are skipped unprinted. Only outgoing headers and
// libcurl's text lines can carry the key, so only those are masked.
int PrintDebug(CURL*, curl_infotype type, char* data, size_t size, void* output) {
  const char* prefix = nullptr;
  switch (type) {
    case CURLINFO_TEXT:
      prefix = "[TEXT]";
      break;
    case CURLINFO_HEADER_IN:
      prefix = "[HEADER_IN]";
      break;
    case CURLINFO_HEADER_OUT:
      prefix = "[HEADER_OUT]";
      break;
    case CURLINFO_DATA_IN:
      prefix = "[DATA_IN]";
      break;
    case CURLINFO_DATA_OUT:
      prefix = "[DATA_OUT]";
      break;
    default:
      return 0;
  }
  std::string item(data, size);
  if (type == CURLINFO_HEADER_OUT || type == CURLINFO_TEXT) item = MaskApplicationKey(item);
  auto* file = static_cast<std::FILE*>(output);
  std::fprintf(file, "%s%s\n", prefix, item.c_str());
  return 0;
}

// Only the first HttpClient constructed runs curl_global_init, even when several are built at
// once.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Options both requests share: no signals, verification on, CA bundle.
bool SetCommonOptions(CURL* handle, const std::string& url, const char* caFile, long connectMs) {
  // Each step runs only while every earlier one succeeded. Host verification level 2 requires the
  // certificate to match the host name. An empty or null caFile leaves libcurl's default trust
  // store in place.
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (caFile != nullptr && *caFile != '\0')
    ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, caFile) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK;
  // The callers refuse other schemes before they get here; these keep
  // libcurl itself to https, also should a redirect ever be followed.
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols) == CURLE_OK;
  return ok;
}

// The scheme of `url` for a log line: letters, digits and "+-." up to the
// first ":", at most 16 of them; anything else shows as "?".
std::string SchemeForLog(const std::string& url) {
  const std::string::size_type colon = url.find(':');
  if (colon == std::string::npos || colon == 0 || colon > 16) return "?";
  for (std::string::size_type i = 0; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "?";
  }
  return url.substr(0, colon);
}

// Logs and answers whether `url` may be fetched. The address itself stays
// out of the log.
bool AllowedAddress(const std::string& url) {
  if (IsHttpsAddress(url)) return true;
  WRITE_LOG(LOG_LEVEL_ERROR, "request refused, only https addresses are fetched (scheme \"%s\")",
            SchemeForLog(url).c_str());
  return false;
}

const char* DownloadErrorText(HttpClient::DownloadError error) {
  switch (error) {
    case HttpClient::DownloadError::kNone:
      return "none";
    case HttpClient::DownloadError::kRefused:
      return "not an https address";
    case HttpClient::DownloadError::kConnectTimeout:
      return "connect time-out";
    case HttpClient::DownloadError::kTimeLimit:
      return "time limit reached";
    case HttpClient::DownloadError::kStalled:
      return "transfer stalled";
    case HttpClient::DownloadError::kSizeLimit:
      return "size limit exceeded";
    case HttpClient::DownloadError::kStatus:
      return "answer is not a 2xx";
    case HttpClient::DownloadError::kTransfer:
      return "transfer failed";
    case HttpClient::DownloadError::kFile:
      return "file not written";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

}  // namespace

// Works line by line, matching the header name in any case, and keeps the name as written.
// Example: "X-LC-Key: abc\r\nHost: h" gives "X-LC-Key:****\r\nHost: h". A trailing "\n" is kept
// because a newline is added back after every line that had one.
std::string MaskApplicationKey(const std::string& text) {
  static const char kHeader[] = "x-lc-key:";
  const size_t headerLength = sizeof(kHeader) - 1;
  std::string result;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.size() >= headerLength && strncasecmp(line.c_str(), kHeader, headerLength) == 0) {
      const bool carriageReturn = !line.empty() && line.back() == '\r';
      line = line.substr(0, headerLength) + "****" + (carriageReturn ? "\r" : "");
    }
    result += line;
    if (end < text.size()) result += '\n';
    start = end + 1;
  }
  return result;
}

bool IsHttpsAddress(const std::string& url) {
  static const char kPrefix[] = "https://";
  const size_t length = sizeof(kPrefix) - 1;
  return url.size() >= length && strncasecmp(url.c_str(), kPrefix, length) == 0;
}

HttpClient* HttpClient::GetInstance() {
  // A function-local static: built on first call, once, and destroyed at process exit.
  static HttpClient instance;
  return &instance;
}

HttpClient::HttpClient() { GlobalInit(); }

int HttpClient::Get(const std::string& url, std::string* out, const std::vector<std::string>* headers,
                    const char* caFile) {
  // Both are reset first, so a refused address reports status 0 and a fresh error text rather than
  // the previous call's.
  lastStatus_ = 0;
  lastErrorText_.clear();
  char reason[CURL_ERROR_SIZE] = "";
  const int result = Fetch(url, out, headers, caFile, reason);
  if (result != CURLE_OK) {
    // libcurl's own message in the buffer is preferred. When it left none (for example, on a
    // refused address or a missing handle), the generic text for the result code is used.
    lastErrorText_ = *reason != '\0' ? reason : curl_easy_strerror(static_cast<CURLcode>(result));
  }
  return result;
}

int HttpClient::Fetch(const std::string& url, std::string* out, const std::vector<std::string>* headers,
                      const char* caFile, char* reason) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return kNoHandle;
  // A refused address returns before any option is set, so nothing is sent.
  if (!AllowedAddress(url)) return CURLE_UNSUPPORTED_PROTOCOL;
  CURL* curl = handle.get();
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason);

  if (debug) {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, PrintDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, debugOutput_);
  }
  HeaderList headerList;
  if (headers != nullptr) {
    for (const std::string& line : *headers) {
      // curl_slist_append returns the head of the grown list, which is the old head after the
      // first line. The old pointer is released before reset so that the same list is not freed;
      // on failure the list built so far is still owned and freed.
      curl_slist* appended = curl_slist_append(headerList.get(), line.c_str());
      if (appended == nullptr) return CURLE_OUT_OF_MEMORY;
      headerList.release();
      headerList.reset(appended);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
  }
  AnswerTarget answer{out, limits_.getMaxBytes};
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);

  // A per-call caFile wins over the client's bundle. When both are empty, SetCommonOptions sets no
  // CA file at all.
  const char* trusted = (caFile != nullptr && *caFile != '\0') ? caFile : caBundle_.c_str();
  if (!SetCommonOptions(curl, url, trusted, limits_.connectMs)) return CURLE_BAD_FUNCTION_ARGUMENT;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits_.getTotalMs);
  const CURLcode result = curl_easy_perform(curl);
  // Stays 0 when no answer arrived, such as on a connect failure.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &lastStatus_);
  return result;
}

int HttpClient::Download(const std::string& url, const std::string& path) {
  return Download(url, path, limits_);
}

int HttpClient::Download(const std::string& url, const std::string& path, const Limits& limits) {
  lastDownloadError_ = DownloadError::kNone;
  char reason[CURL_ERROR_SIZE] = "";
  const DownloadError error = DownloadToFile(url, path, limits, reason);
  if (error == DownloadError::kNone) return 0;
  lastDownloadError_ = error;
  if (error != DownloadError::kRefused) {
    // libcurl's text may quote what the server sent.
    WRITE_LOG(LOG_LEVEL_ERROR, "download failed: %s%s%s", DownloadErrorText(error),
              *reason != '\0' ? ", " : "", TextForLog(reason).c_str());
  }
  return -1;
}

HttpClient::DownloadError HttpClient::DownloadToFile(const std::string& url, const std::string& path,
                                                     const Limits& limits, char* reason) {
  // The address is checked before the handle and the temporary file are made, so a refused
  // download creates nothing on disk.
  if (!AllowedAddress(url)) return DownloadError::kRefused;
  EasyHandle handle(curl_easy_init());
  if (!handle) return DownloadError::kTransfer;
  CURL* curl = handle.get();

  TemporaryFile file(path);
  if (!file.IsOpen()) return DownloadError::kFile;
  DownloadTarget target;
  target.fd = file.Fd();
  target.maxBytes = limits.downloadMaxBytes;

  bool ok = SetCommonOptions(curl, url, caBundle_.c_str(), limits.connectMs);
  ok = ok && curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, reason) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target) == CURLE_OK;
  // An error status is a failed download, not an image.
  ok = ok && curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, limits.downloadTotalMs) == CURLE_OK;
  // A declared length beyond the limit ends the transfer before the body.
  ok = ok && curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                              static_cast<curl_off_t>(limits.downloadMaxBytes)) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, limits.lowSpeedBytesPerSecond) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, limits.lowSpeedSeconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this) == CURLE_OK;
  if (!ok) return DownloadError::kTransfer;

  const auto start = std::chrono::steady_clock::now();
  const CURLcode result = curl_easy_perform(curl);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  if (target.failed) return DownloadError::kFile;
  // A body cut by WriteToFile surfaces as a write error from libcurl, so the flag is tested before
  // the result code. A declared length over CURLOPT_MAXFILESIZE gives CURLE_FILESIZE_EXCEEDED
  // instead.
  if (target.tooLong || result == CURLE_FILESIZE_EXCEEDED) return DownloadError::kSizeLimit;
  if (result == CURLE_OPERATION_TIMEDOUT) {
    // libcurl reports all three time limits alike. Its whole-transfer clock
    // starts after ours, so this one is over when the transfer ended at
    // the whole limit; otherwise an unfinished TLS handshake means the
    // connect time-out.
    if (elapsed >= std::chrono::milliseconds(limits.downloadTotalMs)) return DownloadError::kTimeLimit;
    // The handshake time stays 0 when the TLS handshake never finished. Example with
    // downloadTotalMs 30000: a 12000 ms timeout with time 0 is a connect time-out, and with a
    // nonzero time it is the low-speed rule.
    curl_off_t handshakeDone = 0;
    curl_easy_getinfo(curl, CURLINFO_APPCONNECT_TIME_T, &handshakeDone);
    return handshakeDone == 0 ? DownloadError::kConnectTimeout : DownloadError::kStalled;
  }
  if (result == CURLE_HTTP_RETURNED_ERROR) return DownloadError::kStatus;
  if (result != CURLE_OK) return DownloadError::kTransfer;
  // Redirects are not followed: a 3xx body is no image.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // FAILONERROR already turns 4xx and 5xx into CURLE_HTTP_RETURNED_ERROR; this catches the rest,
  // e.g. a 302 or 304 answer.
  if (status < 200 || status > 299) return DownloadError::kStatus;
  // Readable like any other downloaded file (mkstemp makes it private).
  ::fchmod(file.Fd(), kDownloadedFileMode);
  return file.MoveTo(path) ? DownloadError::kNone : DownloadError::kFile;
}

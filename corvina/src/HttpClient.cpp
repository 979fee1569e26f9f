#include "HttpClient.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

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
  explicit TemporaryFile(const std::string& target) : path_(TemplateFor(target)) {
    // mkstemp opens with O_CREAT | O_EXCL: a file or link already at the
    // name makes it pick another, never follow it.
    fd_ = ::mkstemp(&path_[0]);
    created_ = fd_ >= 0;
  }
  ~TemporaryFile() {
    Close();
    if (created_ && !committed_) ::unlink(path_.c_str());
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  bool Close() {
    if (fd_ < 0) return true;
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }
  // rename() replaces what is at `target`, a symbolic link itself rather
  // than what it points to.
  bool MoveTo(const std::string& target) {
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

struct DownloadTarget {
  int fd = -1;
  bool failed = false;
};

size_t AppendToString(char* data, size_t size, size_t count, void* target) {
  auto* out = static_cast<std::string*>(target);
  if (out == nullptr || data == nullptr) return static_cast<size_t>(-1);
  out->append(data, size * count);
  return count;
}

size_t WriteToFile(char* data, size_t size, size_t count, void* target) {
  auto* file = static_cast<DownloadTarget*>(target);
  const size_t total = size * count;
  size_t written = 0;
  while (written < total) {
    const ssize_t n = ::write(file->fd, data + written, total - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      file->failed = true;
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  return count;
}

int ReportProgress(void* client, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
  auto* self = static_cast<HttpClient*>(client);
  if (self->progress && total > 0) {
    self->progress(static_cast<int>(static_cast<double>(received) / static_cast<double>(total) * 100));
  }
  return 0;
}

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

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Options both requests share: no signals, verification on, CA bundle.
bool SetCommonOptions(CURL* handle, const std::string& url, const char* caFile, long connectMs) {
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  if (caFile != nullptr && *caFile != '\0')
    ok = ok && curl_easy_setopt(handle, CURLOPT_CAINFO, caFile) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, connectMs) == CURLE_OK;
  // Only the two web schemes, also after a redirect.
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
  return ok;
}

}  // namespace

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

HttpClient* HttpClient::GetInstance() {
  static HttpClient instance;
  return &instance;
}

HttpClient::HttpClient() { GlobalInit(); }

int HttpClient::Get(const std::string& url, std::string* out, const std::vector<std::string>* headers,
                    const char* caFile) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return kNoHandle;
  CURL* curl = handle.get();

  if (debug) {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, PrintDebug);
    curl_easy_setopt(curl, CURLOPT_DEBUGDATA, debugOutput_);
  }
  HeaderList headerList;
  if (headers != nullptr) {
    for (const std::string& line : *headers) {
      curl_slist* appended = curl_slist_append(headerList.get(), line.c_str());
      if (appended == nullptr) return CURLE_OUT_OF_MEMORY;
      headerList.release();
      headerList.reset(appended);
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headerList.get());
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AppendToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, out);

  const char* trusted = (caFile != nullptr && *caFile != '\0') ? caFile : caBundle_.c_str();
  if (!SetCommonOptions(curl, url, trusted, timeouts_.connectMs)) return CURLE_BAD_FUNCTION_ARGUMENT;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeouts_.getTotalMs);
  return curl_easy_perform(curl);
}

int HttpClient::Download(const std::string& url, const std::string& path) {
  EasyHandle handle(curl_easy_init());
  if (!handle) return -1;
  CURL* curl = handle.get();

  TemporaryFile file(path);
  if (!file.IsOpen()) return -1;
  DownloadTarget target;
  target.fd = file.Fd();

  bool ok = SetCommonOptions(curl, url, caBundle_.c_str(), timeouts_.connectMs);
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteToFile) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_WRITEDATA, &target) == CURLE_OK;
  // An error status is a failed download, not an image.
  ok = ok && curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, timeouts_.lowSpeedBytesPerSecond) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeouts_.lowSpeedSeconds) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, ReportProgress) == CURLE_OK;
  ok = ok && curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this) == CURLE_OK;
  if (!ok) return -1;

  if (curl_easy_perform(curl) != CURLE_OK || target.failed) return -1;
  // Readable like any other downloaded file (mkstemp makes it private).
  ::fchmod(file.Fd(), kDownloadedFileMode);
  return file.MoveTo(path) ? 0 : -1;
}

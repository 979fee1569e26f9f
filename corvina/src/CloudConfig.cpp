#include "CloudConfig.h"

#include <json/json.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <set>
#include <system_error>
#include <thread>

#include "Config.h"
#include "HttpClient.h"
#include "wyncote/Logger.h"

namespace {

constexpr mode_t kBannerFolderMode = 0755;

// Bounds of an answer that is parsed at all, and of its text in the log.
constexpr size_t kMaxAnswerBytes = 1 << 20;
constexpr int kMaxAnswerDepth = 64;
constexpr size_t kLoggedAnswerBytes = 1024;
constexpr size_t kLoggedCauseBytes = 256;
// An image name in the log: a file name has at most 255 bytes, so any name
// that could have been written shows whole; a longer one is cut.
constexpr size_t kLoggedNameBytes = 256;

std::string& BaseAddressSetting() {
  static std::string address = kDefaultCloudBaseAddress;
  return address;
}

BannerDownloadBudget& BannerDownloadBudgetSetting() {
  static BannerDownloadBudget budget;
  return budget;
}

struct Answer {
  std::string body;
  // Why the request failed ("" for a complete 2xx answer).
  std::string failure;
};

// One GET of the service on a thread of its own, which the calling thread
// waits for. Only a complete answer with a 2xx status is an answer: an
// error status, a cut body or a failed transfer is none, whatever its body
// says.
Answer FetchAnswer(const Config& config, const std::string& url) {
  Answer answer;
  std::thread request([&] {
    const std::vector<std::string> headers = CloudRequestHeaders(config);
    HttpClient* client = HttpClient::GetInstance();
    const int result = client->Get(url, &answer.body, &headers, nullptr);
    const long status = client->LastStatus();
    if (answer.body.size() > client->GetLimits().getMaxBytes) {
      answer.failure = "answer longer than " + std::to_string(client->GetLimits().getMaxBytes) + " bytes";
    } else if (result != 0) {
      answer.failure = client->LastErrorText();
      if (answer.failure.empty()) answer.failure = "transfer failed (" + std::to_string(result) + ")";
    } else if (status < 200 || status > 299) {
      answer.failure = "HTTP status " + std::to_string(status);
    }
  });
  request.join();
  if (answer.failure.size() > kLoggedCauseBytes) answer.failure.resize(kLoggedCauseBytes);
  return answer;
}

// The answer text for the log: at most kLoggedAnswerBytes of it, cut at a
// character boundary, with the full length when it was cut, and its control
// characters escaped, so that it stays within its one line.
std::string AnswerForLog(const std::string& answer) {
  const bool cut = answer.size() > kLoggedAnswerBytes;
  size_t end = cut ? kLoggedAnswerBytes : answer.size();
  // Back to the start of a UTF-8 sequence (never past its 4 bytes).
  for (int back = 0; cut && back < 3 && end > 0 && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80;
       ++back)
    --end;
  const std::string shown = TextForLog(answer.substr(0, end));
  return cut ? shown + "... (" + std::to_string(answer.size()) + " bytes)" : shown;
}

// The answer as JSON, or null (logged) when it does not parse. The UTF-8
// answer is parsed as it came, so no converted multi-byte text can pose as
// JSON syntax. An answer beyond the size or nesting limit does not parse:
// the records this program reads are small and shallow, and the parser
// would otherwise recurse once per level.
Json::Value ParseText(const std::string& answer) {
  Json::Value document;
  bool parsed = false;
  if (answer.size() <= kMaxAnswerBytes) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = false;
    builder["stackLimit"] = kMaxAnswerDepth;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    try {
      parsed = reader->parse(answer.data(), answer.data() + answer.size(), &document, &errors);
    } catch (const std::exception&) {
      // The depth limit (and any other parser failure) throws.
      parsed = false;
    }
  }
  if (!parsed) {
    WRITE_LOG(LOG_LEVEL_ERROR, "json parse error: %s", AnswerForLog(answer).c_str());
    return Json::Value();
  }
  return document;
}

// The answer's document, or null when the request failed: then the usual
// "json parse error" line is followed by one that names the cause.
Json::Value ParseAnswer(const Answer& answer) {
  if (answer.failure.empty()) return ParseText(answer.body);
  WRITE_LOG(LOG_LEVEL_ERROR, "json parse error: %s", AnswerForLog(answer.body).c_str());
  WRITE_LOG(LOG_LEVEL_ERROR, "cloud request failed: %s", TextForLog(answer.failure).c_str());
  return Json::Value();
}

// The first `limit` records of the "results" array that are objects; none
// for any other shape. `beyond` receives the count of object records past
// the limit, which are not kept.
Json::Value Records(const Json::Value& document, int limit, size_t& beyond) {
  Json::Value records(Json::arrayValue);
  beyond = 0;
  if (!document.isObject()) return records;
  const Json::Value& results = document["results"];
  if (!results.isArray()) return records;
  for (const Json::Value& record : results) {
    if (!record.isObject()) continue;
    if (records.size() < static_cast<Json::ArrayIndex>(limit)) {
      records.append(record);
    } else {
      ++beyond;
    }
  }
  return records;
}

// Empties the banner folder (or makes it): a start shows only what it
// downloaded itself, never what an earlier run left. A link in its place is
// removed, not followed. False (logged) when what is there now is not an
// empty folder of this start's own.
bool PrepareBannerFolder() {
  std::error_code error;
  std::filesystem::remove_all(kBannerFolder, error);
  if (error) {
    WRITE_LOG(LOG_LEVEL_ERROR, "banner folder not emptied: %s", error.message().c_str());
    return false;
  }
  if (::mkdir(kBannerFolder, kBannerFolderMode) != 0) {
    WRITE_LOG(LOG_LEVEL_ERROR, "banner folder not made: %s", std::strerror(errno));
    return false;
  }
  return true;
}

std::string TextMember(const Json::Value& object, const char* name) {
  if (!object.isObject()) return std::string();
  const Json::Value& value = object[name];
  return value.isString() ? value.asString() : std::string();
}

bool SwitchMember(const Json::Value& record, const char* name) {
  if (!record.isObject()) return false;
  const Json::Value& value = record[name];
  if (value.isBool()) return value.asBool();
  if (value.isNumeric()) return value.asDouble() != 0;
  return false;
}

std::string Query(const char* className, int productID, int limit) {
  return std::string("/1.1/classes/") + className + "?where=%7B%22productID%22%3A" +
         std::to_string(productID) + "%7D&limit=" + std::to_string(limit) + "&&order=-updatedAt&&";
}

}  // namespace

const std::string& CloudBaseAddress() { return BaseAddressSetting(); }

void SetCloudBaseAddress(std::string address) { BaseAddressSetting() = std::move(address); }

const BannerDownloadBudget& GetBannerDownloadBudget() { return BannerDownloadBudgetSetting(); }

void SetBannerDownloadBudget(const BannerDownloadBudget& budget) { BannerDownloadBudgetSetting() = budget; }

void ApplyCloudEnvironment() {
  if (const char* url = std::getenv(kCloudUrlVariable); url != nullptr && *url != '\0') {
    SetCloudBaseAddress(url);
  }
  if (const char* bundle = std::getenv(kCloudCaBundleVariable); bundle != nullptr && *bundle != '\0') {
    HttpClient::GetInstance()->SetCaBundle(bundle);
  }
}

std::string ChannelConfigUrl(const std::string& base, int productID) {
  return base + Query("ChannelsConfig", productID, kChannelRecordLimit);
}

std::string BannerConfigUrl(const std::string& base, int productID) {
  return base + Query("BannersConfig", productID, kBannerRecordLimit);
}

std::vector<std::string> CloudRequestHeaders(const Config& config) {
  return {"Content-Type:application/json", "X-LC-Id:" + config.id, "X-LC-Key:" + config.key};
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (HoldsControlCharacters(name)) return false;
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

void Config::RequestChannelConfig() {
  // Exactly one record decides the switch; an answer with more is a failed
  // request, as one with none.
  size_t beyond = 0;
  const Json::Value records =
      Records(ParseAnswer(FetchAnswer(*this, ChannelConfigUrl(CloudBaseAddress(), productID))),
              kChannelRecordLimit, beyond);
  if (records.size() != 1 || beyond != 0) {
    WRITE_LOG(LOG_LEVEL_ERROR, "请求产品渠道配置失败！！");
    return;
  }
  bannerSwitch = SwitchMember(records[0], "BannnerSwitchFlag");
}

void Config::RequestBannerConfig() {
  bannerFolderClean = PrepareBannerFolder();
  if (!bannerFolderClean) {
    WRITE_LOG(LOG_LEVEL_ERROR,
              "banner downloads skipped: the banner folder could not be emptied, so nothing in it would be "
              "this start's own; the records count as failed downloads");
  }
  size_t beyond = 0;
  const Json::Value records =
      Records(ParseAnswer(FetchAnswer(*this, BannerConfigUrl(CloudBaseAddress(), productID))),
              kBannerRecordLimit, beyond);
  if (beyond > 0) {
    WRITE_LOG(LOG_LEVEL_ERROR, "cloud answer: %zu records beyond the %d asked for are ignored", beyond,
              kBannerRecordLimit);
  }
  HttpClient* client = HttpClient::GetInstance();
  const BannerDownloadBudget budget = GetBannerDownloadBudget();
  const auto start = std::chrono::steady_clock::now();
  long long bytesSaved = 0;
  bool budgetUsedUp = false;
  // The names of this answer's earlier records: the window finds a record
  // by its image's name, so one name stands for one record only.
  std::set<std::string> namesTaken;
  for (const Json::Value& record : records) {
    const Json::Value image = record.isObject() ? record["image"] : Json::Value();
    BannerItem item;
    item.url = TextMember(record, "url");
    item.image_url = TextMember(image, "url");
    item.name = TextMember(image, "name");
    bool saved = false;
    bool usable = false;
    const std::string loggedName = TextForLog(item.name, kLoggedNameBytes);
    if (!IsPlainFileName(item.name)) {
      // An empty name is a record without an image; say why for any other.
      if (!item.name.empty()) {
        WRITE_LOG(LOG_LEVEL_ERROR, "banner image name refused (a path or control characters): \"%s\"",
                  loggedName.c_str());
      }
    } else if (!namesTaken.insert(item.name).second) {
      WRITE_LOG(LOG_LEVEL_ERROR, "banner image name \"%s\" is taken by an earlier record of this answer",
                loggedName.c_str());
    } else {
      usable = bannerFolderClean;
    }
    // Names stay UTF-8: the file is written, listed and matched under the
    // very bytes the service sent.
    if (usable && !budgetUsedUp) {
      const long elapsedMs = static_cast<long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
              .count());
      const long leftMs = budget.totalMs - elapsedMs;
      const long long leftBytes = budget.totalBytes - bytesSaved;
      if (leftMs <= 0 || leftBytes <= 0) {
        budgetUsedUp = true;
        WRITE_LOG(LOG_LEVEL_ERROR,
                  "banner downloads stopped: the budget of one start (%ld ms, %lld bytes) is used up; "
                  "the remaining records count as failed downloads",
                  budget.totalMs, budget.totalBytes);
      } else {
        HttpClient::Limits limits = client->GetLimits();
        limits.downloadTotalMs = std::min(limits.downloadTotalMs, leftMs);
        limits.connectMs = std::min(limits.connectMs, leftMs);
        limits.downloadMaxBytes = std::min(limits.downloadMaxBytes, leftBytes);
        const std::string path = std::string(kBannerFolder) + "/" + item.name;
        saved = client->Download(item.image_url, path, limits) == 0;
        std::error_code error;
        const std::uintmax_t size = saved ? std::filesystem::file_size(path, error) : 0;
        if (saved && !error) bytesSaved += static_cast<long long>(size);
      }
    }
    // Names the record by its image's name (cut to a bound): the line of a
    // failed download before it says why, but not for which record.
    if (!saved) WRITE_LOG(LOG_LEVEL_ERROR, "下载文件错误 (banner image \"%s\")", loggedName.c_str());
    banners.push_back(std::move(item));
  }
}

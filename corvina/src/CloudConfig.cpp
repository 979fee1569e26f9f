#include "CloudConfig.h"

#include <json/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <exception>
#include <memory>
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

std::string& BaseAddressSetting() {
  static std::string address = kDefaultCloudBaseAddress;
  return address;
}

// One GET of the service on a thread of its own, which the calling thread
// waits for. A failed request leaves the answer empty or partial: only what
// parses counts.
std::string FetchAnswer(const Config& config, const std::string& url) {
  std::string answer;
  std::thread request([&] {
    const std::vector<std::string> headers = CloudRequestHeaders(config);
    HttpClient::GetInstance()->Get(url, &answer, &headers, nullptr);
  });
  request.join();
  return answer;
}

// The answer text for the log: at most kLoggedAnswerBytes of it, cut at a
// character boundary, with the full length when it was cut.
std::string AnswerForLog(const std::string& answer) {
  if (answer.size() <= kLoggedAnswerBytes) return answer;
  size_t end = kLoggedAnswerBytes;
  // Back to the start of a UTF-8 sequence (never past its 4 bytes).
  for (int back = 0; back < 3 && end > 0 && (static_cast<unsigned char>(answer[end]) & 0xC0) == 0x80; ++back)
    --end;
  return answer.substr(0, end) + "... (" + std::to_string(answer.size()) + " bytes)";
}

// The answer as JSON, or null (logged) when it does not parse. The UTF-8
// answer is parsed as it came, so no converted multi-byte text can pose as
// JSON syntax. An answer beyond the size or nesting limit does not parse:
// the records this program reads are small and shallow, and the parser
// would otherwise recurse once per level.
Json::Value ParseAnswer(const std::string& answer) {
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

// The "results" array's records that are objects; none for any other shape.
Json::Value Records(const Json::Value& document) {
  Json::Value records(Json::arrayValue);
  if (!document.isObject()) return records;
  const Json::Value& results = document["results"];
  if (!results.isArray()) return records;
  for (const Json::Value& record : results) {
    if (record.isObject()) records.append(record);
  }
  return records;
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

void ApplyCloudEnvironment() {
  if (const char* url = std::getenv(kCloudUrlVariable); url != nullptr && *url != '\0') {
    SetCloudBaseAddress(url);
  }
  if (const char* bundle = std::getenv(kCloudCaBundleVariable); bundle != nullptr && *bundle != '\0') {
    HttpClient::GetInstance()->SetCaBundle(bundle);
  }
}

std::string ChannelConfigUrl(const std::string& base, int productID) {
  return base + Query("ChannelsConfig", productID, 1);
}

std::string BannerConfigUrl(const std::string& base, int productID) {
  return base + Query("BannersConfig", productID, 10);
}

std::vector<std::string> CloudRequestHeaders(const Config& config) {
  return {"Content-Type:application/json", "X-LC-Id:" + config.id, "X-LC-Key:" + config.key};
}

bool IsPlainFileName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string("/\\:\0", 4)) == std::string::npos;
}

void Config::RequestChannelConfig() {
  const Json::Value records =
      Records(ParseAnswer(FetchAnswer(*this, ChannelConfigUrl(CloudBaseAddress(), productID))));
  if (records.size() != 1) {
    WRITE_LOG(LOG_LEVEL_ERROR, "请求产品渠道配置失败！！");
    return;
  }
  bannerSwitch = SwitchMember(records[0], "BannnerSwitchFlag");
}

void Config::RequestBannerConfig() {
  ::mkdir(kBannerFolder, kBannerFolderMode);
  const Json::Value records =
      Records(ParseAnswer(FetchAnswer(*this, BannerConfigUrl(CloudBaseAddress(), productID))));
  for (const Json::Value& record : records) {
    const Json::Value image = record.isObject() ? record["image"] : Json::Value();
    BannerItem item;
    item.url = TextMember(record, "url");
    item.image_url = TextMember(image, "url");
    item.name = TextMember(image, "name");
    // Names stay UTF-8: the file is written, listed and matched under the
    // very bytes the service sent.
    const bool saved =
        IsPlainFileName(item.name) && HttpClient::GetInstance()->Download(
                                          item.image_url, std::string(kBannerFolder) + "/" + item.name) == 0;
    if (!saved) WRITE_LOG(LOG_LEVEL_ERROR, "下载文件错误");
    banners.push_back(std::move(item));
  }
}

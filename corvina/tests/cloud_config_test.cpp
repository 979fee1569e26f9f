// The cloud requests and the HTTPS client against the cloud simulator on
// loopback: exact requests, TLS outcomes, answers of every shape, and what
// the banner downloads leave on disk.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "CloudConfig.h"
#include "CloudSimulator.h"
#include "Config.h"
#include "HttpClient.h"
#include "platform/CodePage.h"
#include "wyncote/Logger.h"

namespace {

namespace fs = std::filesystem;

// "淺" is 0xDC 0x5C in GBK: its trail byte is a backslash.
const std::string kTrailBackslashName = "\xE6\xB7\xBA\xE8\x89\xB2.png";  // 淺色.png

std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Each test runs in a fresh working folder (the banner folder is relative to
// it) with the program's logger writing there.
class CloudConfigTest : public ::testing::Test {
 protected:
  CloudConfigTest()
      : dir_(fs::temp_directory_path() / ("corvina_cloud_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    previous_ = fs::current_path();
    fs::current_path(dir_);
    CLogger::GetInstance()->InitWithModulePath((dir_ / "corvina").string());
    client().SetLimits(HttpClient::Limits{});
    client().SetCaBundle("");
    SetBannerDownloadBudget(BannerDownloadBudget{});
    config.id = "app-id";
    config.key = "secret-key";
    config.productID = 12;
  }
  ~CloudConfigTest() override {
    fs::current_path(previous_);
    fs::remove_all(dir_);
  }

  static HttpClient& client() { return *HttpClient::GetInstance(); }

  // Points the requests at `simulator`, trusting its CA.
  void Use(const CloudSimulator& simulator, bool trust = true) {
    SetCloudBaseAddress(simulator.Base());
    client().SetCaBundle(trust ? simulator.CaFile() : "");
  }

  // Log text (UTF-8) written since the last call.
  std::string NewLogText() {
    const std::string all =
        platform::AnsiCodePageToUtf8(ReadFile(CLogger::GetInstance()->CurrentDayFilePath()));
    const std::string fresh = all.substr(std::min(logSeen_, all.size()));
    logSeen_ = all.size();
    return fresh;
  }

  std::string LogPath() const { return (dir_ / "requests.log").string(); }

  fs::path dir_;
  fs::path previous_;
  size_t logSeen_ = 0;
  Config config;
};

TEST_F(CloudConfigTest, ChannelRequestSendsTheExactQueryAndHeaders) {
  CloudSimulator simulator({"--log", LogPath()});
  Use(simulator);
  for (int productID : {12, -5}) {
    fs::remove(LogPath());
    config.productID = productID;
    config.RequestChannelConfig();
    const std::vector<std::string> lines = CloudSimulator::ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 1u) << productID;
    const std::string number = std::to_string(productID);
    EXPECT_NE(
        lines[0].find("\"request_line\": \"GET /1.1/classes/ChannelsConfig?where=%7B%22productID%22%3A" +
                      number + "%7D&limit=1&&order=-updatedAt&& HTTP/1.1\""),
        std::string::npos)
        << lines[0];
    const size_t type = lines[0].find("\"Content-Type:application/json\"");
    const size_t id = lines[0].find("\"X-LC-Id:app-id\"");
    const size_t key = lines[0].find("\"X-LC-Key:secret-key\"");
    ASSERT_NE(type, std::string::npos) << lines[0];
    ASSERT_NE(id, std::string::npos) << lines[0];
    ASSERT_NE(key, std::string::npos) << lines[0];
    EXPECT_LT(type, id);
    EXPECT_LT(id, key);
    EXPECT_TRUE(config.bannerSwitch);
  }
}

TEST_F(CloudConfigTest, BannerRequestSendsTheExactQuery) {
  CloudSimulator simulator({"--log", LogPath()});
  Use(simulator);
  config.productID = -5;
  config.RequestBannerConfig();
  const std::vector<std::string> lines = CloudSimulator::ReadLines(LogPath());
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find("GET /1.1/classes/BannersConfig?where=%7B%22productID%22%3A-5%7D&limit=10&&order=-"
                          "updatedAt&& HTTP/1.1"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"Content-Type:application/json\", \"X-LC-Id:app-id\", \"X-LC-Key:secret-key\""),
            std::string::npos)
      << lines[0];
}

// Only a well-formed 2xx answer with a record decides the switch (its first
// record: the query asks for one); everything else leaves it off with the
// reason in the log, and a failed request also with its cause.
TEST_F(CloudConfigTest, ChannelAnswersOfEveryShape) {
  const struct {
    const char* mode;
    bool switchOn;
    const char* logged;
    const char* cause;  // the "cloud request failed" line, or none
  } cases[] = {
      {"on", true, nullptr, nullptr},
      {"off", false, nullptr, nullptr},
      {"two", false, "请求产品渠道配置失败！！", nullptr},
      {"none", false, "请求产品渠道配置失败！！", nullptr},
      {"empty", false, "json parse error: \r\n", nullptr},
      {"notjson", false, "json parse error: <html>not json</html>", nullptr},
      {"500", false, "json parse error: <html>", "cloud request failed: HTTP status 500\r\n"},
      // An error status is no answer, whatever its body says.
      {"500json", false, "json parse error: {\"results\"", "cloud request failed: HTTP status 500\r\n"},
      {"drop", false, "请求产品渠道配置失败！！", "cloud request failed: transfer closed"},
      {"redirect", false, "json parse error: <html>moved</html>",
       "cloud request failed: HTTP status 302\r\n"},
      // Hostile answers: too deep for this program (200 levels, which the
      // parser's own default would take; 1,001, which it would not) or too
      // long for the parser, a record that is no object.
      {"deep200", false, "json parse error: {\"results\":[[[[", nullptr},
      {"deep", false, "json parse error: {\"results\":[[[[", nullptr},
      {"big", false, "json parse error: {\"results\": [{\"productID\"", nullptr},
      {"scalar", false, "请求产品渠道配置失败！！", nullptr},
      // The body's lines in the log's own format stay inside its one line.
      {"forgedlines", false,
       "json parse error: not json\\r\\n2026-12-15 08:00:00 000 [ERROR] CloudConfig.cpp(1): forged by the "
       "server\\r\\n",
       nullptr},
  };
  CloudSimulator simulator({});
  client().SetCaBundle(simulator.CaFile());
  // The whole padded answer arrives, so the parser's own size bound is
  // what refuses it.
  HttpClient::Limits limits;
  limits.getMaxBytes = 8 << 20;
  client().SetLimits(limits);
  for (const auto& c : cases) {
    SetCloudBaseAddress(simulator.Base() + "/mode/" + c.mode);
    config.bannerSwitch = false;  // as Config::Load leaves it
    config.RequestChannelConfig();
    const std::string log = NewLogText();
    EXPECT_EQ(config.bannerSwitch, c.switchOn) << c.mode;
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.mode << ": " << log;
    } else {
      EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << c.mode << ": " << log;
    }
    if (c.cause != nullptr) {
      EXPECT_NE(log.find(c.cause), std::string::npos) << c.mode << ": " << log;
    } else {
      EXPECT_EQ(log.find("cloud request failed"), std::string::npos) << c.mode << ": " << log;
    }
    if (!c.switchOn && std::string(c.mode) != "off") {
      EXPECT_NE(log.find("请求产品渠道配置失败！！"), std::string::npos) << c.mode;
    }
    // The answer's text in the log is bounded, whatever its size, and so
    // are its lines: no text from the server begins one.
    EXPECT_LT(log.size(), 4096u) << c.mode;
    EXPECT_LE(Occurrences(log, "\r\n"), 3u) << c.mode << ": " << log;
    EXPECT_EQ(log.find("\n2026-12-15 08:00:00 000"), std::string::npos) << c.mode << ": " << log;
  }
}

// Every connection that cannot be trusted or does not answer ends as an
// answer without records. Only the stall meets the client's time limit, kept
// short for it; every other case ends on its own well within the generous
// limits it gets, however busy the machine is.
TEST_F(CloudConfigTest, TlsFailuresEndAsNoRecords) {
  HttpClient::Limits generous;
  generous.connectMs = 60000;
  generous.getTotalMs = 60000;
  HttpClient::Limits shortTotal = generous;
  shortTotal.getTotalMs = 1000;
  CloudSimulator simulator({"--stall-seconds", "30"});
  CloudSimulator wrongName({"--cert-host", "elsewhere.invalid"});
  CloudSimulator plain({"--plain"});
  const std::string plainAsHttps = "https://" + plain.Base().substr(std::string("http://").size());
  const struct {
    const char* name;
    std::string base;
    std::string caFile;
    bool switchOn;
    const char* cause;  // part of libcurl's text in the "cloud request failed" line
  } cases[] = {
      {"trusted", simulator.Base(), simulator.CaFile(), true, nullptr},
      {"untrusted", simulator.Base(), "", false, "certificate"},
      {"wrong host name", wrongName.Base(), wrongName.CaFile(), false, "127.0.0.1"},
      {"plain TCP", plainAsHttps, simulator.CaFile(), false, "wrong version number"},
      {"stall", simulator.Base() + "/mode/stall", simulator.CaFile(), false, "timed out"},
  };
  for (const auto& c : cases) {
    SetCloudBaseAddress(c.base);
    client().SetCaBundle(c.caFile);
    const bool stall = std::string(c.name) == "stall";
    client().SetLimits(stall ? shortTotal : generous);
    const auto start = std::chrono::steady_clock::now();
    config.bannerSwitch = false;
    config.RequestChannelConfig();
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string log = NewLogText();
    EXPECT_EQ(config.bannerSwitch, c.switchOn) << c.name;
    if (!c.switchOn) {
      EXPECT_NE(log.find("json parse error: \r\n"), std::string::npos) << c.name << ": " << log;
      EXPECT_NE(log.find("请求产品渠道配置失败！！"), std::string::npos) << c.name << ": " << log;
      const size_t cause = log.find("cloud request failed: ");
      ASSERT_NE(cause, std::string::npos) << c.name << ": " << log;
      const std::string line = log.substr(cause, log.find('\n', cause) - cause);
      EXPECT_NE(line.find(c.cause), std::string::npos) << c.name << ": " << line;
    }
    // The stall ends at the client's time limit, not the server's.
    if (stall) {
      EXPECT_LT(waited, std::chrono::seconds(15)) << c.name;
    }
  }
}

TEST_F(CloudConfigTest, BannerDownloadsKeepEveryRecordAndOnlyCompleteFiles) {
  std::ofstream(dir_ / "records.json") << R"([
    {"url": "https://example.invalid/a", "image": {"name": "good.png", "url": "{base}/files/good.png"}},
    {"url": "https://example.invalid/b", "image": {"name": "missing.png", "url": "{base}/files/good.png?mode=404"}},
    {"url": "https://example.invalid/c", "image": {"name": "error.png", "url": "{base}/files/good.png?mode=500"}},
    {"url": "https://example.invalid/d", "image": {"name": "dropped.png", "url": "{base}/files/good.png?mode=drop"}},
    {"url": "https://example.invalid/e", "image": {"name": "..\\evil.png", "url": "{base}/files/good.png"}},
    {"url": "https://example.invalid/f"},
    {"url": "https://example.invalid/g", "image": {"name": "淺色.png", "url": "{base}/files/good.png"}},
    5,
    {"url": "https://example.invalid/h", "image": {"name": "moved.png", "url": "{base}/files/good.png?mode=redirect"}},
    {"url": "https://example.invalid/i", "image": {"name": "endless.png", "url": "{base}/files/good.png?mode=endless"}},
    {"url": "https://example.invalid/j", "image": {"name": "plain.png", "url": "http://127.0.0.1:1/files/good.png"}}
  ])";
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "good.png", std::ios::binary) << std::string(5000, 'p');
  CloudSimulator simulator(
      {"--banners", (dir_ / "records.json").string(), "--files", (dir_ / "files").string()});
  Use(simulator);
  HttpClient::Limits limits;
  limits.downloadMaxBytes = 64 << 10;
  client().SetLimits(limits);

  config.RequestBannerConfig();
  const std::string log = NewLogText();

  // The record that is no object is no record.
  ASSERT_EQ(config.banners.size(), 10u);
  EXPECT_EQ(config.banners[0].name, "good.png");
  EXPECT_EQ(config.banners[0].url, "https://example.invalid/a");
  EXPECT_EQ(config.banners[0].image_url, simulator.Base() + "/files/good.png");
  EXPECT_EQ(config.banners[5].name, "");
  EXPECT_EQ(config.banners[5].image_url, "");
  EXPECT_EQ(config.banners[6].name, kTrailBackslashName);

  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_ / kBannerFolder))
    files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"good.png", kTrailBackslashName}));
  EXPECT_EQ(ReadFile(dir_ / kBannerFolder / "good.png"), std::string(5000, 'p'));
  EXPECT_FALSE(fs::exists(dir_ / "evil.png"));

  // 404, 500, the dropped transfer, the climbing name, the missing image,
  // the redirect, the endless body and the plain http link.
  size_t failures = 0;
  for (size_t at = log.find("下载文件错误"); at != std::string::npos; at = log.find("下载文件错误", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 8u) << log;
}

// The window finds a record by its image's name, and the name reaches the
// log: a name taken by an earlier record of the answer, or one holding a
// control character, makes a failed download that says why in a line of
// its own, and the first record keeps its picture.
TEST_F(CloudConfigTest, AnImageNameStandsForOneRecordAndStaysInItsLogLine) {
  const std::string forged = "2026-12-15 08:00:00 000 [ERROR] CloudConfig.cpp(1): forged";
  std::ofstream(dir_ / "records.json") << R"([
    {"url": "https://example.invalid/first", "image": {"name": "same.png", "url": "{base}/files/first.png"}},
    {"url": "https://example.invalid/second", "image": {"name": "same.png", "url": "{base}/files/second.png"}},
    {"url": "https://example.invalid/crlf", "image": {"name": "b.png\r\n)" +
                                              forged + R"(", "url": "{base}/files/first.png"}},
    {"url": "https://example.invalid/tab", "image": {"name": "tab\t.png", "url": "{base}/files/first.png"}},
    {"url": "https://example.invalid/nel", "image": {"name": "nel\u0085.png", "url": "{base}/files/first.png"}},
    {"url": "https://example.invalid/ls", "image": {"name": "ls\u2028.png", "url": "{base}/files/first.png"}},
    {"url": "https://example.invalid/ok", "image": {"name": "ok.png", "url": "{base}/files/second.png"}},
    {"url": "https://example.invalid/failed", "image": {"name": "failed.png", "url": "{base}/files/none.png"}},
    {"url": "https://example.invalid/again", "image": {"name": "failed.png", "url": "{base}/files/second.png"}}
  ])";
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "first.png") << "first";
  std::ofstream(dir_ / "files" / "second.png") << "second";
  CloudSimulator simulator({"--banners", (dir_ / "records.json").string(), "--files",
                            (dir_ / "files").string(), "--log", LogPath()});
  Use(simulator);
  config.RequestBannerConfig();
  const std::string log = NewLogText();

  ASSERT_EQ(config.banners.size(), 9u);
  EXPECT_EQ(config.banners[0].url, "https://example.invalid/first");
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir_ / kBannerFolder))
    files.push_back(entry.path().filename());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"ok.png", "same.png"}));
  EXPECT_EQ(ReadFile(dir_ / kBannerFolder / "same.png"), "first");
  // Neither a taken name nor a refused one is fetched; a failed first
  // record keeps its name from a later one all the same.
  size_t imageRequests = 0;
  for (const std::string& line : CloudSimulator::ReadLines(LogPath())) {
    if (line.find("\"GET /files/") != std::string::npos) ++imageRequests;
  }
  EXPECT_EQ(imageRequests, 3u);

  EXPECT_EQ(Occurrences(log, "下载文件错误"), 7u) << log;
  EXPECT_EQ(Occurrences(log, "banner image name \"same.png\" is taken by an earlier record of this answer"),
            1u)
      << log;
  EXPECT_EQ(Occurrences(log, "banner image name \"failed.png\" is taken by an earlier record of this answer"),
            1u)
      << log;
  for (const std::string& name : {"b.png\\r\\n" + forged, std::string("tab\\t.png"),
                                  std::string("nel\\u0085.png"), std::string("ls\\u2028.png")}) {
    EXPECT_NE(log.find("banner image name refused (a path or control characters): \"" + name + "\""),
              std::string::npos)
        << name << "\n"
        << log;
  }
  // Two lines for each failed record, and none begun by the server.
  EXPECT_EQ(Occurrences(log, "\r\n"), 14u) << log;
  EXPECT_EQ(log.find("\n2026-12-15 08:00:00 000"), std::string::npos) << log;
}

// A failed record is named in the log by its image's name, cut to 256
// bytes: a name of 100 KB, refused or not written, stays a short line.
TEST_F(CloudConfigTest, AFailedRecordIsNamedByItsNameCutToABound) {
  const std::string written(100000, 'w');  // too long for a file name
  const std::string refused = "dir/" + std::string(100000, 'r');
  std::ofstream(dir_ / "records.json") << R"([{"url": "https://example.invalid/w", "image": {"name": ")" +
                                              written +
                                              R"(", "url": "{base}/files/a.png"}},
            {"url": "https://example.invalid/r", "image": {"name": ")" +
                                              refused + R"(", "url": "{base}/files/a.png"}},
            {"url": "https://example.invalid/m", "image": {"name": "missing.png", "url": "{base}/files/none.png"}}
           ])";
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "a.png") << "image";
  CloudSimulator simulator(
      {"--banners", (dir_ / "records.json").string(), "--files", (dir_ / "files").string()});
  Use(simulator);
  config.RequestBannerConfig();
  const std::string log = NewLogText();
  ASSERT_EQ(config.banners.size(), 3u);

  EXPECT_NE(log.find("download failed: file not written"), std::string::npos) << log;
  EXPECT_NE(log.find("下载文件错误 (banner image \"" + written.substr(0, 256) + "...\")"), std::string::npos)
      << log;
  EXPECT_NE(log.find("banner image name refused (a path or control characters): \"" + refused.substr(0, 256) +
                     "...\""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("下载文件错误 (banner image \"" + refused.substr(0, 256) + "...\")"), std::string::npos)
      << log;
  EXPECT_NE(log.find("下载文件错误 (banner image \"missing.png\")"), std::string::npos) << log;
  size_t longest = 0;
  for (size_t start = 0, end; start < log.size(); start = end + 2) {
    end = log.find("\r\n", start);
    if (end == std::string::npos) end = log.size();
    longest = std::max(longest, end - start);
  }
  EXPECT_LE(longest, 512u) << log.substr(0, 2048);
}

TEST_F(CloudConfigTest, ANameWhoseGbkTrailByteIsABackslashSurvives) {
  // Converted to GBK before parsing, the 0x5C would escape the closing quote.
  const std::string gbk = platform::ConvertCharset(kTrailBackslashName, "UTF-8", "GBK");
  ASSERT_NE(gbk.find('\\'), std::string::npos);
  EXPECT_EQ(platform::ConvertCharset(gbk, "GBK", "UTF-8"), kTrailBackslashName);

  std::ofstream(dir_ / "records.json") << R"([{"url": "https://example.invalid/x", "image": {"name": ")" +
                                              kTrailBackslashName + R"(", "url": "{base}/files/a.png"}}])";
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "a.png") << "image";
  CloudSimulator simulator(
      {"--banners", (dir_ / "records.json").string(), "--files", (dir_ / "files").string()});
  Use(simulator);
  config.RequestBannerConfig();
  ASSERT_EQ(config.banners.size(), 1u);
  EXPECT_EQ(config.banners[0].name, kTrailBackslashName);
  EXPECT_EQ(ReadFile(dir_ / kBannerFolder / kTrailBackslashName), "image");
  EXPECT_EQ(NewLogText().find("[ERROR]"), std::string::npos);
}

// Whatever the banner list holds, one start takes at most ten records, one
// time budget and one disk budget for all its downloads, and begins with an
// empty banner folder.
TEST_F(CloudConfigTest, HostileBannerListsStayWithinOneStartsBudget) {
  const long long kMiB = 1 << 20;
  const struct {
    const char* name;
    std::vector<std::string> arguments;  // of the simulator
    BannerDownloadBudget budget;
    size_t banners;        // items kept
    size_t imageRequests;  // downloads started
    size_t files;          // complete files in the folder
    size_t failures;       // "下载文件错误" lines
    const char* logged;
  } cases[] = {
      {"300,000 empty records",
       {"--scenario", "emptyrecords"},
       {30000, 64 * kMiB},
       10,
       0,
       0,
       10,
       "cloud answer: 299990 records beyond the 10 asked for are ignored"},
      // Without the time budget each would run until the server gives up.
      {"stalling images",
       {"--scenario", "stalls", "--stall-seconds", "4"},
       {2000, 64 * kMiB},
       10,
       1,
       0,
       10,
       "banner downloads stopped: the budget of one start (2000 ms, 67108864 bytes) is used up"},
      {"trickling images",
       {"--scenario", "trickles", "--stall-seconds", "4"},
       {2000, 64 * kMiB},
       10,
       1,
       0,
       10,
       "banner downloads stopped: the budget of one start (2000 ms, "},
      // Two files of 16 MiB - 1 fit in 40 MiB; every later one is refused
      // by its declared length.
      {"16 MiB files",
       {"--scenario", "hugefiles"},
       {60000, 40 * kMiB},
       10,
       10,
       2,
       8,
       "download failed: size limit exceeded"},
      {"an error status with a banner list",
       {"--banner-list", "500json"},
       {30000, 64 * kMiB},
       0,
       0,
       0,
       0,
       "cloud request failed: HTTP status 500"},
      {"one good image", {"--scenario", "httplink"}, {30000, 64 * kMiB}, 1, 1, 1, 0, nullptr},
  };
  HttpClient::Limits limits;
  limits.lowSpeedSeconds = 60;  // only the budget ends a slow download here
  client().SetLimits(limits);
  for (const auto& c : cases) {
    fs::remove(LogPath());
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--log", LogPath()});
    CloudSimulator simulator(arguments);
    Use(simulator);
    SetBannerDownloadBudget(c.budget);
    // What an earlier run left behind is never shown.
    fs::create_directories(dir_ / kBannerFolder);
    std::ofstream(dir_ / kBannerFolder / "left-over.svgz") << "old";
    config.banners.clear();

    config.RequestBannerConfig();
    simulator.Stop();
    const std::string log = NewLogText();

    EXPECT_EQ(config.banners.size(), c.banners) << c.name;
    size_t imageRequests = 0;
    for (const std::string& line : CloudSimulator::ReadLines(LogPath())) {
      if (line.find("\"GET /files/") != std::string::npos) ++imageRequests;
    }
    EXPECT_EQ(imageRequests, c.imageRequests) << c.name;
    size_t files = 0;
    long long bytes = 0;
    for (const auto& entry : fs::directory_iterator(dir_ / kBannerFolder)) {
      ++files;
      bytes += static_cast<long long>(entry.file_size());
    }
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_LE(bytes, c.budget.totalBytes) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / kBannerFolder / "left-over.svgz")) << c.name;
    EXPECT_EQ(Occurrences(log, "下载文件错误"), c.failures) << c.name << ": " << log;
    if (c.logged != nullptr) {
      EXPECT_NE(log.find(c.logged), std::string::npos) << c.name << ": " << log;
    }
    EXPECT_LT(log.size(), 16384u) << c.name;
  }
}

TEST_F(CloudConfigTest, DownloadReplacesALinkInsteadOfFollowingIt) {
  std::ofstream(dir_ / "outside.txt") << "keep me";
  fs::create_directories(dir_ / kBannerFolder);
  fs::create_symlink(dir_ / "outside.txt", dir_ / kBannerFolder / "a.png");
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "a.png") << "new image";
  CloudSimulator simulator({"--files", (dir_ / "files").string()});
  Use(simulator);

  // A failed download leaves the link and its target alone.
  const std::string target = (dir_ / kBannerFolder / "a.png").string();
  EXPECT_EQ(client().Download(simulator.Base() + "/files/a.png?mode=500", target), -1);
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(dir_ / "outside.txt"), "keep me");

  EXPECT_EQ(client().Download(simulator.Base() + "/files/a.png", target), 0);
  EXPECT_FALSE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(target), "new image");
  EXPECT_EQ(ReadFile(dir_ / "outside.txt"), "keep me");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / kBannerFolder), fs::directory_iterator()), 1);
}

TEST_F(CloudConfigTest, AStalledImageEndsAtTheLowSpeedLimit) {
  HttpClient::Limits shortWaits;
  shortWaits.lowSpeedSeconds = 1;
  client().SetLimits(shortWaits);
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "a.png") << "image";
  CloudSimulator simulator({"--files", (dir_ / "files").string(), "--stall-seconds", "30"});
  Use(simulator);
  fs::create_directories(dir_ / kBannerFolder);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client().Download(simulator.Base() + "/files/a.png?mode=stall", (dir_ / "banner/a.png").string()),
            -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_TRUE(fs::is_empty(dir_ / kBannerFolder));
}

// Every download ends within its limits, leaves no file and says why; a
// redirect is a failed download, not an image.
TEST_F(CloudConfigTest, DownloadsEndAtTheirLimits) {
  HttpClient::Limits limits;
  limits.downloadMaxBytes = 256 << 10;
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "a.png") << "image";
  CloudSimulator simulator({"--files", (dir_ / "files").string(), "--stall-seconds", "60"});
  Use(simulator);
  fs::create_directories(dir_ / kBannerFolder);
  // The whole-transfer limit is short only where it is what ends the
  // transfer; elsewhere it stays beyond any delay of a busy machine.
  const struct {
    const char* mode;
    long totalMs;
    HttpClient::DownloadError error;
    const char* logged;
  } cases[] = {
      {"trickle", 2000, HttpClient::DownloadError::kTimeLimit, "download failed: time limit reached"},
      {"endless", 50000, HttpClient::DownloadError::kSizeLimit, "download failed: size limit exceeded"},
      {"bigdeclared", 50000, HttpClient::DownloadError::kSizeLimit, "download failed: size limit exceeded"},
      {"redirect", 50000, HttpClient::DownloadError::kStatus, "download failed: answer is not a 2xx"},
      {"404", 50000, HttpClient::DownloadError::kStatus, "download failed: answer is not a 2xx"},
  };
  for (const auto& c : cases) {
    limits.downloadTotalMs = c.totalMs;
    client().SetLimits(limits);
    const std::string target = (dir_ / kBannerFolder / "a.png").string();
    EXPECT_EQ(client().Download(simulator.Base() + "/files/a.png?mode=" + c.mode, target), -1) << c.mode;
    EXPECT_EQ(client().LastDownloadError(), c.error) << c.mode;
    EXPECT_TRUE(fs::is_empty(dir_ / kBannerFolder)) << c.mode;
    const std::string log = NewLogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << c.mode << ": " << log;
  }
  // Within the limits the same file arrives whole.
  EXPECT_EQ(client().Download(simulator.Base() + "/files/a.png", (dir_ / kBannerFolder / "a.png").string()),
            0);
  EXPECT_EQ(client().LastDownloadError(), HttpClient::DownloadError::kNone);
  EXPECT_EQ(ReadFile(dir_ / kBannerFolder / "a.png"), "image");
}

// A peer that never completes the TCP or TLS handshake ends the download at
// the connect time-out, well before its whole-transfer limit.
TEST_F(CloudConfigTest, ADownloadGivesUpAtTheConnectTimeOut) {
  const HttpClient::Limits defaults;
  EXPECT_EQ(defaults.connectMs, 10000);
  EXPECT_EQ(defaults.downloadTotalMs, 30000);
  EXPECT_EQ(defaults.downloadMaxBytes, 16LL << 20);
  HttpClient::Limits limits;
  limits.connectMs = 300;
  limits.downloadTotalMs = 15000;
  limits.lowSpeedSeconds = 60;
  client().SetLimits(limits);

  // Listening sockets that never accept: the kernel completes the TCP
  // handshake for one queued connection (nobody answers its TLS hello);
  // with the queue of a backlog of 0 already full, it drops the SYN.
  const auto listener = [](int backlog) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(::listen(fd, backlog), 0);
    EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    return std::make_pair(fd, static_cast<int>(ntohs(address.sin_port)));
  };
  const auto silent = listener(16);
  const auto full = listener(0);
  std::vector<int> fillers;
  for (int i = 0; i < 2; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(full.second));
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    fillers.push_back(fd);
  }

  fs::create_directories(dir_ / kBannerFolder);
  for (const auto& peer : {silent, full}) {
    const std::string url = "https://127.0.0.1:" + std::to_string(peer.second) + "/files/a.png";
    EXPECT_EQ(client().Download(url, (dir_ / kBannerFolder / "a.png").string()), -1) << peer.second;
    EXPECT_EQ(client().LastDownloadError(), HttpClient::DownloadError::kConnectTimeout) << NewLogText();
    EXPECT_TRUE(fs::is_empty(dir_ / kBannerFolder));
  }
  for (int fd : fillers) ::close(fd);
  ::close(silent.first);
  ::close(full.first);
}

// Only https is fetched: a plain http base address or image link sends
// nothing, neither the application key nor a request for the image.
TEST_F(CloudConfigTest, PlainHttpIsRefusedBeforeAnythingIsSent) {
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "a.png") << "image";
  CloudSimulator plain({"--plain", "--log", LogPath(), "--files", (dir_ / "files").string()});
  ASSERT_EQ(plain.Base().rfind("http://", 0), 0u) << plain.Base();

  SetCloudBaseAddress(plain.Base());
  config.bannerSwitch = false;
  config.RequestChannelConfig();
  EXPECT_FALSE(config.bannerSwitch);
  std::string log = NewLogText();
  EXPECT_NE(log.find("request refused, only https addresses are fetched (scheme \"http\")"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("请求产品渠道配置失败！！"), std::string::npos) << log;

  fs::create_directories(dir_ / kBannerFolder);
  const std::string httpUpper = "HTTP" + plain.Base().substr(4);
  for (const std::string& url : {plain.Base() + "/files/a.png", httpUpper + "/files/a.png"}) {
    EXPECT_EQ(client().Download(url, (dir_ / kBannerFolder / "a.png").string()), -1) << url;
    EXPECT_EQ(client().LastDownloadError(), HttpClient::DownloadError::kRefused) << url;
  }
  EXPECT_TRUE(fs::is_empty(dir_ / kBannerFolder));
  log = NewLogText();
  EXPECT_NE(log.find("(scheme \"HTTP\")"), std::string::npos) << log;
  EXPECT_TRUE(CloudSimulator::ReadLines(LogPath()).empty());
}

// Get keeps a body up to its limit and one byte more, which shows the
// caller that the body was cut.
TEST_F(CloudConfigTest, GetKeepsNoMoreThanItsLimitOfABody) {
  CloudSimulator simulator({});
  Use(simulator);
  HttpClient::Limits limits;
  limits.getMaxBytes = 4096;
  client().SetLimits(limits);
  std::string answer;
  EXPECT_EQ(client().Get(ChannelConfigUrl(simulator.Base() + "/mode/big", 1), &answer, nullptr, nullptr),
            CURLE_WRITE_ERROR);
  EXPECT_EQ(answer.size(), 4097u);
  answer.clear();
  EXPECT_EQ(client().Get(ChannelConfigUrl(simulator.Base(), 1), &answer, nullptr, nullptr), CURLE_OK);
  EXPECT_EQ(answer.rfind("{\"results\": [{", 0), 0u) << answer;
}

TEST_F(CloudConfigTest, DebugOutputMasksTheApplicationKey) {
  CloudSimulator simulator({});
  Use(simulator);
  std::FILE* output = std::tmpfile();
  ASSERT_NE(output, nullptr);
  client().debug = true;
  client().SetDebugOutput(output);
  std::string answer;
  const std::vector<std::string> headers = CloudRequestHeaders(config);
  const int result = client().Get(ChannelConfigUrl(simulator.Base(), 1), &answer, &headers, nullptr);
  client().debug = false;
  client().SetDebugOutput(stdout);
  EXPECT_EQ(result, 0);

  std::string printed;
  std::rewind(output);
  for (int c = std::fgetc(output); c != EOF; c = std::fgetc(output)) printed += static_cast<char>(c);
  std::fclose(output);
  EXPECT_NE(printed.find("[HEADER_OUT]GET /1.1/classes/ChannelsConfig"), std::string::npos);
  EXPECT_NE(printed.find("X-LC-Key:****"), std::string::npos);
  EXPECT_NE(printed.find("X-LC-Id:app-id"), std::string::npos);
  EXPECT_NE(printed.find("[HEADER_IN]HTTP/1.0 200"), std::string::npos);
  EXPECT_EQ(printed.find("secret-key"), std::string::npos);
}

TEST(CloudNames, OnlyPlainFileNamesStayInTheFolder) {
  const std::pair<std::string, bool> cases[] = {
      {"banner.png", true},
      {"淺色.png", true},
      {".hidden.png", true},
      {"a..b.png", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../x.png", false},
      {"..\\x.png", false},
      {"a/b.png", false},
      {"c:x.png", false},
      {std::string("a\0b", 3), false},
      {"sub\\dir.png", false},
      {"a\r\nb.png", false},
      {"a\x7f.png", false},
      {"a\xC2\x85.png", false},
      {"a\xE2\x80\xA8.png", false},
      {"a\xC2\xA0.png", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPlainFileName(c.first), c.second) << c.first;
}

TEST(CloudAddress, TheEnvironmentPointsTheServiceElsewhere) {
  EXPECT_NE(std::string(kDefaultCloudBaseAddress).find(".invalid:443"), std::string::npos);
  SetCloudBaseAddress(kDefaultCloudBaseAddress);
  ::unsetenv(kCloudUrlVariable);
  ApplyCloudEnvironment();
  EXPECT_EQ(CloudBaseAddress(), kDefaultCloudBaseAddress);
  ::setenv(kCloudUrlVariable, "https://127.0.0.1:4443", 1);
  ::setenv(kCloudCaBundleVariable, "/tmp/ca.pem", 1);
  ApplyCloudEnvironment();
  EXPECT_EQ(CloudBaseAddress(), "https://127.0.0.1:4443");
  EXPECT_EQ(HttpClient::GetInstance()->CaBundle(), "/tmp/ca.pem");
  ::unsetenv(kCloudUrlVariable);
  ::unsetenv(kCloudCaBundleVariable);
}

}  // namespace

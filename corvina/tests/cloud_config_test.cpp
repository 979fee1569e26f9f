// The cloud requests and the HTTPS client against the cloud simulator on
// loopback: exact requests, TLS outcomes, answers of every shape, and what
// the banner downloads leave on disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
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
    client().SetTimeouts(HttpClient::Timeouts{});
    client().SetCaBundle("");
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

// Only one well-formed record decides the switch; everything else leaves it
// off with the reason in the log.
TEST_F(CloudConfigTest, ChannelAnswersOfEveryShape) {
  const struct {
    const char* mode;
    bool switchOn;
    const char* logged;
  } cases[] = {
      {"on", true, nullptr},
      {"off", false, nullptr},
      {"two", false, "请求产品渠道配置失败！！"},
      {"none", false, "请求产品渠道配置失败！！"},
      {"empty", false, "json parse error: \r\n"},
      {"notjson", false, "json parse error: <html>not json</html>"},
      {"500", false, "json parse error: <html>"},
      {"drop", false, "请求产品渠道配置失败！！"},
  };
  CloudSimulator simulator({});
  client().SetCaBundle(simulator.CaFile());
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
    if (!c.switchOn && std::string(c.mode) != "off") {
      EXPECT_NE(log.find("请求产品渠道配置失败！！"), std::string::npos) << c.mode;
    }
  }
}

// Every connection that cannot be trusted or does not answer ends as an
// answer without records.
TEST_F(CloudConfigTest, TlsFailuresEndAsNoRecords) {
  HttpClient::Timeouts shortWaits;
  shortWaits.connectMs = 2000;
  shortWaits.getTotalMs = 1000;
  client().SetTimeouts(shortWaits);
  CloudSimulator simulator({"--stall-seconds", "30"});
  CloudSimulator wrongName({"--cert-host", "elsewhere.invalid"});
  CloudSimulator plain({"--plain"});
  const std::string plainAsHttps = "https://" + plain.Base().substr(std::string("http://").size());
  const struct {
    const char* name;
    std::string base;
    std::string caFile;
    bool switchOn;
  } cases[] = {
      {"trusted", simulator.Base(), simulator.CaFile(), true},
      {"untrusted", simulator.Base(), "", false},
      {"wrong host name", wrongName.Base(), wrongName.CaFile(), false},
      {"plain TCP", plainAsHttps, simulator.CaFile(), false},
      {"stall", simulator.Base() + "/mode/stall", simulator.CaFile(), false},
  };
  for (const auto& c : cases) {
    SetCloudBaseAddress(c.base);
    client().SetCaBundle(c.caFile);
    const auto start = std::chrono::steady_clock::now();
    config.bannerSwitch = false;
    config.RequestChannelConfig();
    const auto waited = std::chrono::steady_clock::now() - start;
    const std::string log = NewLogText();
    EXPECT_EQ(config.bannerSwitch, c.switchOn) << c.name;
    if (!c.switchOn) {
      EXPECT_NE(log.find("json parse error: \r\n"), std::string::npos) << c.name << ": " << log;
      EXPECT_NE(log.find("请求产品渠道配置失败！！"), std::string::npos) << c.name << ": " << log;
    }
    // The stall ends at the client's time limit, not the server's.
    EXPECT_LT(waited, std::chrono::seconds(15)) << c.name;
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
    {"url": "https://example.invalid/g", "image": {"name": "淺色.png", "url": "{base}/files/good.png"}}
  ])";
  fs::create_directories(dir_ / "files");
  std::ofstream(dir_ / "files" / "good.png", std::ios::binary) << std::string(5000, 'p');
  CloudSimulator simulator(
      {"--banners", (dir_ / "records.json").string(), "--files", (dir_ / "files").string()});
  Use(simulator);

  config.RequestBannerConfig();
  const std::string log = NewLogText();

  ASSERT_EQ(config.banners.size(), 7u);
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

  // 404, 500, the dropped transfer, the climbing name and the missing image.
  size_t failures = 0;
  for (size_t at = log.find("下载文件错误"); at != std::string::npos; at = log.find("下载文件错误", at + 1)) {
    ++failures;
  }
  EXPECT_EQ(failures, 5u) << log;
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
  HttpClient::Timeouts shortWaits;
  shortWaits.lowSpeedSeconds = 1;
  client().SetTimeouts(shortWaits);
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
      {"banner.png", true},    {"淺色.png", true},  {".hidden.png", true},
      {"a..b.png", true},      {"", false},         {".", false},
      {"..", false},           {"../x.png", false}, {"..\\x.png", false},
      {"a/b.png", false},      {"c:x.png", false},  {std::string("a\0b", 3), false},
      {"sub\\dir.png", false},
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

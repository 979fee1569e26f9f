// The cloud data service that tells the desktop program whether to show
// banners and which: its address, its two REST queries and the rules for
// what its answers may name. Config::RequestChannelConfig and
// Config::RequestBannerConfig (CloudConfig.cpp) run the requests.
#pragma once

#include <string>
#include <vector>

class Config;

// The service's default address. Its host lies under ".invalid", which never
// resolves, so a program that nobody pointed at a real service sends nothing
// off the machine.
constexpr char kDefaultCloudBaseAddress[] = "https://cloud-data.corvina.invalid:443";
// Environment settings read at start-up: another base address (for example
// a local test server) and the CA bundle file that its certificate chains to.
constexpr char kCloudUrlVariable[] = "CORVINA_CLOUD_URL";
constexpr char kCloudCaBundleVariable[] = "CORVINA_CLOUD_CA_BUNDLE";

// The folder, relative to the working directory, that holds the banner images.
constexpr char kBannerFolder[] = "banner";

// How many records each query asks for; an answer's records beyond that
// are ignored.
constexpr int kChannelRecordLimit = 1;
constexpr int kBannerRecordLimit = 10;

// What the banner downloads of one start may take together: time from the
// first download on, and bytes on disk. A download gets what is left of
// both (never more than the client's limits for one file); one that would
// pass them fails and leaves no file, and once either is used up the
// remaining records count as failed downloads without a request.
struct BannerDownloadBudget {
  long totalMs = 30000;
  long long totalBytes = 64LL << 20;
};
const BannerDownloadBudget& GetBannerDownloadBudget();
void SetBannerDownloadBudget(const BannerDownloadBudget& budget);

// The base address that the requests use (the default until changed).
const std::string& CloudBaseAddress();
void SetCloudBaseAddress(std::string address);

// Points the base address and the HTTPS client's CA bundle at what the
// environment settings name; unset settings leave both as they are.
void ApplyCloudEnvironment();

// The two queries, exactly as the service expects them, for `productID`.
std::string ChannelConfigUrl(const std::string& base, int productID);
std::string BannerConfigUrl(const std::string& base, int productID);

// The request headers of both queries, in order, for the configured
// application id and key.
std::vector<std::string> CloudRequestHeaders(const Config& config);

// True when `name` (UTF-8) can be used as a file name inside the banner
// folder: not empty, not "." or "..", and without "/", "\", ":" or a
// control character (NUL included; see TextForLog), which would reach the
// log and the folder's listing.
bool IsPlainFileName(const std::string& name);

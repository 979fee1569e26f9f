// Configuration of the desktop program: the values read from ./cfg.xml and
// the banner settings that the cloud requests add, plus two text helpers
// that the windows share.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One banner of the cloud banner configuration.
struct BannerItem {
  std::string name;       // the image's file name inside the banner folder
  std::string url;        // the link that a click on the banner opens
  std::string image_url;  // where the image was downloaded from
};

// The configuration singleton. Written only during start-up (Load and the
// cloud requests, all on the main thread or on threads that it waits for),
// read-only afterwards, so it needs no lock.
class Config {
 public:
  // Runs after a successful read of the file, before Load returns true; the
  // program's start-up installs the cloud channel request here. Its failure
  // is its own business: it never changes the result of Load.
  using ChannelRequest = std::function<void(Config&)>;

  static Config& GetInstance();

  Config() = default;
  Config(const Config&) = delete;
  Config& operator=(const Config&) = delete;

  // Reads the file at `path`. True when the elements root, quote and banner
  // were all found; false otherwise, the reason logged at ERROR (a missing
  // file, or where the parser stopped, named with the path before the line
  // of the missing element). A file that cannot be read (a folder, say) is
  // logged and read as an empty document;
  // one far larger or deeper than any configuration (wyncote::ReadConfigFile)
  // is not parsed and fails the same way. Missing attributes leave their fields
  // as they were; the port is taken as read (the quote session refuses one
  // outside 1 to 65535).
  bool Load(const std::string& path);

  void SetChannelRequest(ChannelRequest request) { channelRequest_ = std::move(request); }

  // The two cloud requests (with the HTTPS client, in CloudConfig.cpp). The
  // channel request may set bannerSwitch; the banner request fills banners
  // and downloads their images into the banner folder. Failures are logged
  // and leave the switch off or the list short, nothing more.
  void RequestChannelConfig();
  void RequestBannerConfig();

  std::string ip;
  int port = 0;
  std::string username;
  std::string password;
  std::string id;
  std::string key;
  int productID = 0;
  std::string channel_name;
  std::string reg_class;
  bool bannerSwitch = false;
  std::vector<BannerItem> banners;
  // Cleared by the banner request when it could not empty the banner
  // folder: then nothing there is this start's own, and the banner window
  // loads nothing from it.
  bool bannerFolderClean = true;

 private:
  ChannelRequest channelRequest_;
};

// Code page numbers that ToWide understands besides any "CP<n>" charset.
constexpr int kAnsiCodePage = 0;  // the machine's ANSI code page
constexpr int kUtf8CodePage = 65001;

// The NUL-terminated `text`, read in the given code page, as a wide string up
// to its first NUL. Bytes that are not valid in the code page become '?';
// a code page the system cannot convert gives an empty string.
std::wstring ToWide(const char* text, int codePage);

// `value` in fixed notation with exactly `precision` digits after the
// decimal point (3.14159 and 2 give "3.14"; 5 and 0 give "5").
std::string FormatFixed(double value, int precision);

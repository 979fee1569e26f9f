// The library's own texts, in UTF-8. Texts shown to the host are converted
// to the ANSI code page when they are reported; log lines are converted by
// the logger.
#pragma once

namespace halvern::text {

// Configuration loader (source id 0).
constexpr const char* kReadingConfig = "正在读取配置文件...";
constexpr const char* kConfigRead = "读取配置文件成功";
constexpr const char* kConfigError = "配置文件读取出错！！！";
constexpr const char* kLogNoRoot = "XML需要root根元素";
constexpr const char* kLogNoSrcs = "没有找到srcs节点";
// The line that names the file read: path + ": " + one of these (+ details).
constexpr const char* kConfigMissing = "配置文件不存在";
constexpr const char* kConfigNotWellFormed = "配置文件不是格式正确的XML，";

// Session texts: kSourcePrefix + source name + one of the following.
constexpr const char* kSourcePrefix = "[行情源：";
constexpr const char* kStartInit = "]:开始初始化";
constexpr const char* kConnecting = "]:正在连接服务器...";
constexpr const char* kConnected = "]:连接服务器成功";
constexpr const char* kConnectFailed = "]:连接服务器失败，";
constexpr const char* kLoggingIn = "]:正在登录上手...";
constexpr const char* kLoginOk = "]:登录上手成功";
constexpr const char* kLoginFailed = "]:登录上手失败，error_code:";
constexpr const char* kQueryingDetails = "]:正在查询品种配置...";
constexpr const char* kDetailsOk = "]:查询品种配置成功";
constexpr const char* kDetailsFailed = "]:查询品种配置失败，error_code:";
constexpr const char* kErrorMessage = " error_msg:";
constexpr const char* kSeparator = "]:";
constexpr const char* kReconnecting = "]:正在重连上手...";
constexpr const char* kSourceReady = "]:品种配置已更新";
constexpr const char* kDisconnected = "]:断开连接";

// Subscription lists: title + every code followed by one blank + "]".
constexpr const char* kSubscribeTitle = "订阅列表[";  // a subscription request was sent
constexpr const char* kConfirmedTitle = "订阅成功列表[";
constexpr const char* kRefusedTitle = "订阅失败列表[";

// Loader log line: kSourcePrefix + source name + kLogPortPrefix + port + kLogPortOutOfRange.
constexpr const char* kLogPortPrefix = "]:端口";
constexpr const char* kLogPortOutOfRange = "不在1到65535之间";

// Loader log line: kLogTooManySources + kMaxSources + kLogSourcesIgnored +
// the number left out + kLogSourcesIgnoredEnd.
constexpr const char* kLogTooManySources = "配置文件中的行情源超过上限，只使用前";
constexpr const char* kLogSourcesIgnored = "个，其余";
constexpr const char* kLogSourcesIgnoredEnd = "个被忽略";

constexpr const char* kLogHeartbeatLost = "已经超过30s没有收到心跳了，断开连接";
// Log lines (throttled): kSourcePrefix + source name + one of these.
constexpr const char* kLogUnaskedLogin = "]:收到未请求的登录应答，已忽略";
constexpr const char* kLogUnaskedDetails = "]:收到未请求的品种配置应答，已忽略";
constexpr const char* kLogUnaskedSubscribe = "]:收到未请求的订阅应答，已忽略";

}  // namespace halvern::text

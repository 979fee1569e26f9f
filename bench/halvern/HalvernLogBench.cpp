// What the adapter library writes to its log and reports to the host against
// a quote server that misbehaves, one line per figure (one run each; the
// parts run with the documented waits unless said otherwise):
//
// refused  A server that refuses every login with a text holding CR LF and a
//          line in the log's own format. Three start-up attempts (ready wait
//          shortened to 300 ms): the lines in the log that begin with the
//          server's forged time stamp, the status texts that hold a raw CR or
//          LF, and the status callbacks.
// resend   A server that never answers a subscription request, with 4
//          pending codes and with 200,004: the log bytes and lines that the
//          re-sends every 2 s write over --seconds (default 60), and beside
//          them the status callbacks over the same time.
// flapping 64 sources against a server that drops every connection 3 s after
//          its login, for --seconds (default 120): connections made, log
//          bytes and lines, status callbacks.
//
// Log bytes are those of every file in the process's log folder, counted
// after the logger has written what it queued.
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QuoteClient.h"
#include "quotesim/QuoteSimulator.h"
#include "support/Figures.h"
#include "support/QuietSimulator.h"
#include "wyncote/Logger.h"

namespace {

using namespace std::chrono_literals;

const char* const kForgedStamp = "1999-01-01 00:00:00.000";
int g_seconds = 0;  // 0: the part's default

halvern::SourceConfig Source(int id, uint16_t port) {
  halvern::SourceConfig source;
  source.id = id;
  source.name = "s" + std::to_string(id);
  source.ip = "127.0.0.1";
  source.port = port;
  source.username = "demo";
  source.password = "demo";
  source.level = 4;
  return source;
}

std::string LogFolder() {
  const std::string path = CLogger::GetInstance()->CurrentDayFilePath();
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// Every file of the log folder, name → content, once the queue is written.
std::vector<std::pair<std::string, std::string>> LogFiles() {
  CLogger::GetInstance()->EnableAsync(false);
  std::vector<std::pair<std::string, std::string>> files;
  const std::string folder = LogFolder();
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return files;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string content;
    if (std::FILE* file = std::fopen((folder + "/" + name).c_str(), "rb")) {
      char buffer[65536];
      size_t got = 0;
      while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) content.append(buffer, got);
      std::fclose(file);
    }
    files.emplace_back(name, std::move(content));
  }
  closedir(dir);
  CLogger::GetInstance()->EnableAsync(true);
  return files;
}

// What the log gained since `before`: the new files whole, the grown ones
// from their old end.
std::string LogSince(const std::vector<std::pair<std::string, std::string>>& before) {
  std::string added;
  for (const auto& [name, content] : LogFiles()) {
    size_t from = 0;
    for (const auto& [oldName, oldContent] : before) {
      if (oldName == name) from = std::min(oldContent.size(), content.size());
    }
    added += content.substr(from);
  }
  return added;
}

size_t CountLines(const std::string& text) {
  size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;
  return lines;
}

size_t LinesStartingWith(const std::string& text, const std::string& start) {
  size_t count = 0;
  size_t at = 0;
  while (at < text.size()) {
    if (text.compare(at, start.size(), start) == 0) ++count;
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return count;
}

size_t Occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

struct Reports {
  std::atomic<size_t> callbacks{0};
  std::atomic<size_t> withLineBreak{0};
  halvern::StatusSink Sink() {
    return [this](int, int, const std::string& text) {
      callbacks.fetch_add(1);
      if (text.find_first_of("\r\n") != std::string::npos) withLineBreak.fetch_add(1);
    };
  }
};

void RefusedFigures() {
  auto server = bench::StartQuietSimulator();
  if (!server) return;
  server->SetRejectLogin(
      quotesim::error::kBadCredentials,
      std::string("denied\r\n") + kForgedStamp + " [INFO] QuoteClient.cpp(664): [行情源：s1]:登录上手成功");
  const auto before = LogFiles();
  Reports reports;
  halvern::SessionTimings timings;
  timings.readyWait = 300ms;
  {
    halvern::QuoteClient client(Source(1, server->Port()), timings, reports.Sink());
    client.Connect();
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (server->ReceivedCount(quotesim::method::kReqLogin) < 3 &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(500ms);  // the last answer is handled
    client.Shutdown();
  }
  const std::string log = LogSince(before);
  std::printf("refused_login_attempts %zu attempts\n", server->ReceivedCount(quotesim::method::kReqLogin));
  bench::PrintFigure("refused_forged_log_lines", {double(LinesStartingWith(log, kForgedStamp))}, "lines");
  bench::PrintFigure("refused_status_texts_with_line_breaks", {double(reports.withLineBreak.load())},
                     "texts");
  bench::PrintFigure("refused_status_callbacks", {double(reports.callbacks.load())}, "callbacks");
}

void ResendFigures(size_t codes) {
  quotesim::Options options;
  options.commodities = quotesim::QuoteSimulator::ManyCommodities(codes);
  auto server = bench::StartQuietSimulator(options);
  if (!server) return;
  server->SetNoAnswer(quotesim::method::kReqSubscribe);
  Reports reports;
  halvern::SessionTimings timings;
  timings.readyWait = 120s;  // a large details answer takes a while
  halvern::QuoteClient client(Source(1, server->Port()), timings, reports.Sink());
  if (!client.Connect()) {
    std::printf("error the source did not become ready\n");
    return;
  }
  const auto before = LogFiles();
  const size_t callbacksBefore = reports.callbacks.load();
  const size_t sendsBefore = server->ReceivedCount(quotesim::method::kReqSubscribe);
  const int seconds = g_seconds > 0 ? g_seconds : 60;
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const size_t sends = server->ReceivedCount(quotesim::method::kReqSubscribe) - sendsBefore;
  const size_t callbacks = reports.callbacks.load() - callbacksBefore;
  const std::string log = LogSince(before);
  client.Shutdown();
  const std::string name = "resend_" + std::to_string(codes) + "_codes";
  std::printf("%s_window %d s, %zu requests sent\n", name.c_str(), seconds, sends);
  const double perDay = 86400.0 / seconds;
  bench::PrintFigure(name + "_log_bytes", {double(log.size())}, "bytes");
  bench::PrintFigure(name + "_log_lines", {double(CountLines(log))}, "lines");
  bench::PrintFigure(name + "_log_bytes_per_day", {double(log.size()) * perDay}, "bytes");
  bench::PrintFigure(name + "_status_callbacks", {double(callbacks)}, "callbacks");
}

void FlappingFigures() {
  constexpr int kSources = 64;
  auto server = bench::StartQuietSimulator();
  if (!server) return;
  server->SetDropAfterLogin(3s);
  Reports reports;
  const auto before = LogFiles();
  const int seconds = g_seconds > 0 ? g_seconds : 120;
  {
    std::vector<std::unique_ptr<halvern::QuoteClient>> clients;
    for (int id = 1; id <= kSources; ++id)
      clients.push_back(std::make_unique<halvern::QuoteClient>(Source(id, server->Port()),
                                                               halvern::SessionTimings(), reports.Sink()));
    std::vector<std::thread> starts;
    for (auto& client : clients) starts.emplace_back([&client] { client->Connect(); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (auto& start : starts) start.join();
    for (auto& client : clients) client->Shutdown();
  }
  const std::string log = LogSince(before);
  std::printf("flapping_window %d s, %d sources\n", seconds, kSources);
  bench::PrintFigure("flapping_connections", {double(server->GetCounters().connections_accepted)},
                     "connections");
  bench::PrintFigure("flapping_log_bytes", {double(log.size())}, "bytes");
  bench::PrintFigure("flapping_log_lines", {double(CountLines(log))}, "lines");
  bench::PrintFigure("flapping_session_log_lines", {double(Occurrences(log, "QuoteClient.cpp("))}, "lines");
  bench::PrintFigure("flapping_status_callbacks", {double(reports.callbacks.load())}, "callbacks");
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      g_seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      parts.insert(argv[i]);
    }
  }
  CLogger::GetInstance()->EnableAsync(true);
  const auto wanted = [&](const char* part) { return parts.empty() || parts.count(part) != 0; };
  if (wanted("refused")) RefusedFigures();
  if (wanted("resend")) {
    ResendFigures(4);
    ResendFigures(200004);
  }
  if (wanted("flapping")) FlappingFigures();
  return 0;
}

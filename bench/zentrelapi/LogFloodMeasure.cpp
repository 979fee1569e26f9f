// How much log a quote server can make the quote API library write: the
// server answers the handshake and then sends, at full speed for a given
// time, binary frames that are not envelopes ("\x82\x05hello"). Prints the
// bytes and frames sent and the growth of the library's log folder (every
// file in it, rolled-over ones included), once per run.
//
// Usage: zentrelapi_log_flood [seconds=12] [runs=3]
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ZentrelApi.h"
#include "support/RawWebSocketServer.h"

namespace {

std::uintmax_t FolderBytes(const std::filesystem::path& folder) {
  std::uintmax_t total = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    if (entry.is_regular_file(ec)) total += entry.file_size(ec);
  }
  return total;
}

std::filesystem::path LibraryLogFolder() {
  Dl_info info{};
  dladdr(reinterpret_cast<void*>(&CZentrelApi::CreateApi), &info);
  return std::filesystem::path(info.dli_fname).parent_path() / "Logs";
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 12.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  const std::filesystem::path folder = LibraryLogFolder();
  std::string chunk;
  const std::string frame = RawWebSocketServer::Frame("hello");
  while (chunk.size() < 64 * 1024) chunk += frame;

  std::vector<double> growth;
  for (int run = 0; run < runs; ++run) {
    RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
    CZentrelApi* api = CZentrelApi::CreateApi();
    // Frames reach the parser only with a callback object registered.
    CZentrelSpi spi;
    api->RegisterSpi(&spi);
    const std::uintmax_t before = FolderBytes(folder);
    if (api->Connect("127.0.0.1", server.Port()) != 0 || !server.WaitForHandshake(std::chrono::seconds(10))) {
      std::fprintf(stderr, "no connection\n");
      return 1;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    std::uintmax_t sent = 0;
    while (std::chrono::steady_clock::now() < end && server.Send(chunk)) sent += chunk.size();
    CZentrelApi::DeleteApi(api);
    const std::uintmax_t after = FolderBytes(folder);
    const double added = static_cast<double>(after) - static_cast<double>(before);
    growth.push_back(added);
    std::printf("run %d: %.0f s, %ju bytes sent (%ju frames), log grew by %.0f bytes (%.3f MiB)\n", run + 1,
                seconds, sent, sent / frame.size(), added, added / (1024.0 * 1024.0));
  }
  std::sort(growth.begin(), growth.end());
  std::printf("log growth over %d runs: median %.0f bytes, min %.0f, max %.0f; goal at most %d bytes\n", runs,
              growth[growth.size() / 2], growth.front(), growth.back(), 1024 * 1024);
  return 0;
}

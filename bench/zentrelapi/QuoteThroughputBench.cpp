// Quote throughput and latency of the API library over loopback.
//
// A plain-socket peer completes the WebSocket handshake and then writes
// pre-built binary frames (quote pushes) as fast as it can, or paced at a
// fixed rate; the figures are taken where the caller sees the quotes, in
// OnRtnQuotation. In the same run the same frames are decoded in a tight
// loop (envelope parse and payload unpack), the limit that no client of this
// schema can beat on this machine.
//
// Prints one line per figure: name, value, unit.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ZentrelApi.h"
#include "support/QuotePushFrames.h"
#include "support/RawWebSocketServer.h"

namespace pb = yb::pb::zentrel2;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kThroughputQuotes = 2000000;
constexpr size_t kDistinctFrames = 4096;
constexpr size_t kDecodeRounds = 3;
constexpr double kPacedRate = 100000.0;  // quotes per second for the latency figures
constexpr size_t kPacedQuotes = 200000;
constexpr auto kRunTimeout = std::chrono::seconds(60);

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

class CountingSpi : public CZentrelSpi {
 public:
  void OnConnect() override { connected = true; }
  void OnRtnQuotation(const pb::QuoteDetailField* quote, const tagRspExParam&) override {
    if (recordLatency) {
      const int64_t due = beginNs + static_cast<int64_t>(quote->gw_send_time()) * intervalNs;
      latenciesNs.push_back(NowNs() - due);
    }
    count.fetch_add(1, std::memory_order_release);
  }
  std::atomic<bool> connected{false};
  std::atomic<size_t> count{0};
  // Set before the paced run starts: quote i is due at beginNs + i * intervalNs.
  bool recordLatency = false;
  int64_t beginNs = 0;
  int64_t intervalNs = 0;
  std::vector<int64_t> latenciesNs;
};

bool WaitUntil(const std::function<bool()>& done) {
  const auto until = Clock::now() + kRunTimeout;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::yield();
  }
  return true;
}

struct Connected {
  RawWebSocketServer server{RawWebSocketServer::Handshake::kAccept};
  CountingSpi spi;
  CZentrelApi* api = nullptr;

  bool Open() {
    api = CZentrelApi::CreateApi();
    api->RegisterSpi(&spi);
    return api->Connect("127.0.0.1", server.Port()) == 0 &&
           WaitUntil([this] { return spi.connected.load(); });
  }
  ~Connected() { CZentrelApi::DeleteApi(api); }
};

double DecodeOnlyRate(const std::vector<std::string>& payloads) {
  size_t decoded = 0;
  double best = 0;
  for (size_t round = 0; round < kDecodeRounds; ++round) {
    const auto start = Clock::now();
    for (size_t i = 0; i < kThroughputQuotes; ++i) {
      pb::YbBaseMessage_Rsp envelope;
      envelope.ParseFromString(payloads[i % payloads.size()]);
      pb::QuoteDetailField quote;
      envelope.data().UnpackTo(&quote);
      decoded += quote.time_flag() != 0;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    best = std::max(best, static_cast<double>(kThroughputQuotes) / seconds);
  }
  if (decoded == 0) std::puts("decode failed");
  return best;
}

double EndToEndRate(const std::vector<std::string>& payloads) {
  std::string stream;
  for (size_t i = 0; i < kDistinctFrames; ++i) stream += RawWebSocketServer::Frame(payloads[i]);
  Connected c;
  if (!c.Open()) return 0;
  const auto start = Clock::now();
  for (size_t sent = 0; sent < kThroughputQuotes; sent += kDistinctFrames) {
    if (!c.server.Send(stream)) return 0;
  }
  const size_t expected = (kThroughputQuotes + kDistinctFrames - 1) / kDistinctFrames * kDistinctFrames;
  if (!WaitUntil([&] { return c.spi.count.load(std::memory_order_acquire) >= expected; })) return 0;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return static_cast<double>(expected) / seconds;
}

// Latencies (ns) from the scheduled send time of each quote to its
// OnRtnQuotation, at a fixed rate. Frames are built beforehand and carry
// their sequence number; a late sender counts against the figure.
std::vector<int64_t> PacedLatencies(double rate) {
  std::vector<std::string> frames;
  frames.reserve(kPacedQuotes);
  for (size_t i = 0; i < kPacedQuotes; ++i)
    frames.push_back(RawWebSocketServer::Frame(bench::QuotePush(i, i)));
  Connected c;
  if (!c.Open()) return {};
  const int64_t intervalNs = static_cast<int64_t>(1e9 / rate);
  c.spi.latenciesNs.reserve(kPacedQuotes);
  c.spi.intervalNs = intervalNs;
  c.spi.beginNs = NowNs() + 1000000;
  c.spi.recordLatency = true;
  for (size_t i = 0; i < kPacedQuotes; ++i) {
    const int64_t due = c.spi.beginNs + static_cast<int64_t>(i) * intervalNs;
    while (NowNs() < due) {
    }
    if (!c.server.Send(frames[i])) return {};
  }
  if (!WaitUntil([&] { return c.spi.count.load(std::memory_order_acquire) >= kPacedQuotes; })) return {};
  return c.spi.latenciesNs;
}

}  // namespace

int main() {
  std::vector<std::string> payloads;
  for (size_t i = 0; i < kDistinctFrames; ++i) payloads.push_back(bench::QuotePush(i, 0));

  const double decodeRate = DecodeOnlyRate(payloads);
  const double endToEndRate = EndToEndRate(payloads);
  std::vector<int64_t> latencies = PacedLatencies(kPacedRate);

  std::printf("frame_bytes %zu bytes\n", RawWebSocketServer::Frame(payloads[0]).size());
  std::printf("decode_only_rate %.0f quotes/s\n", decodeRate);
  std::printf("end_to_end_rate %.0f quotes/s\n", endToEndRate);
  std::printf("end_to_end_vs_decode_only %.3f ratio\n", decodeRate > 0 ? endToEndRate / decodeRate : 0.0);
  if (!latencies.empty()) {
    std::sort(latencies.begin(), latencies.end());
    std::printf("latency_p50_at_%.0f_quotes_per_s %.1f us\n", kPacedRate,
                latencies[latencies.size() / 2] / 1000.0);
    std::printf("latency_p99_at_%.0f_quotes_per_s %.1f us\n", kPacedRate,
                latencies[latencies.size() * 99 / 100] / 1000.0);
  } else {
    std::puts("latency run failed");
  }
  return endToEndRate > 0 && !latencies.empty() ? 0 : 1;
}

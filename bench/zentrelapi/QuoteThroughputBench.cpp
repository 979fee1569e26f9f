// Quote throughput and latency of the API library over loopback.
//
// A plain-socket peer completes the WebSocket handshake and then writes
// pre-built binary frames (quote pushes) as fast as it can, or paced at a
// fixed rate; the figures are taken where the caller sees the quotes, in
// OnRtnQuotation. The saturation rate is printed beside two references
// measured in the same run (bench/support/Saturation.h): the same payloads
// decoded in a tight loop with the messages reused, and a bare WebSocket
// client that only receives and decodes the same frames. Beside the rates,
// the CPU time per quote of the API object and of the bare client (every
// thread but the sender's) and their ratio.
//
// Each figure is repeated (the three saturation measurements take turns)
// and printed as the median with the smallest and largest value. The
// sender, the thread that reads the socket and the delivery worker are
// pinned to cores of their own, the same for the library and the
// references (bench/support/Cores.h).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ZentrelApi.h"
#include "support/Figures.h"
#include "support/QuotePushFrames.h"
#include "support/RawWebSocketServer.h"
#include "support/Saturation.h"

namespace pb = yb::pb::zentrel2;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kThroughputQuotes = 1024 * 1024;
constexpr size_t kDistinctFrames = 4096;
constexpr int kSaturationRepeats = 7;
constexpr double kPacedRate = 100000.0;  // quotes per second for the latency figures
constexpr size_t kPacedQuotes = 200000;
constexpr int kLatencyRepeats = 3;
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

  // The delivery worker starts with the API object, the I/O thread with
  // the connection.
  bool Open() {
    {
      bench::OnCore worker(bench::kWorkerCore);
      api = CZentrelApi::CreateApi();
    }
    api->RegisterSpi(&spi);
    int started = -1;
    {
      bench::OnCore reader(bench::kReaderCore);
      started = api->Connect("127.0.0.1", server.Port());
    }
    return started == 0 && WaitUntil([this] { return spi.connected.load(); });
  }
  ~Connected() { CZentrelApi::DeleteApi(api); }
};

// Saturation rate of one API object (the rate at which OnRtnQuotation sees
// the blast) and its CPU time per quote; a zero rate on failure.
bench::Blast EndToEndRun(const std::string& stream) {
  Connected c;
  if (!c.Open()) return {};
  return bench::BlastRun(c.server, stream, kDistinctFrames, kThroughputQuotes,
                         [&c] { return c.spi.count.load(std::memory_order_acquire); });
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

double Percentile(std::vector<int64_t> values, size_t percent) {
  std::sort(values.begin(), values.end());
  return static_cast<double>(values[values.size() * percent / 100]) / 1000.0;
}

// The three saturation figures and the CPU per quote; false when the API
// object delivered nothing.
bool SaturationFigures() {
  std::vector<std::string> payloads;
  std::string stream;
  for (size_t i = 0; i < kDistinctFrames; ++i) {
    payloads.push_back(bench::QuotePush(i, 0));
    stream += RawWebSocketServer::Frame(payloads.back());
  }
  std::printf("frame_bytes %zu bytes\n", RawWebSocketServer::Frame(payloads[0]).size());

  std::vector<double> decodeRates, bareRates, apiRates, apiVsDecode, apiVsBare, bareCpu, apiCpu, apiVsBareCpu;
  for (int repeat = 0; repeat < kSaturationRepeats; ++repeat) {
    // Each repeat starts with another of the three, so none always runs on
    // a machine warmed (or disturbed) by the same predecessor.
    double decode = 0;
    bench::Blast bare, api;
    for (int turn = 0; turn < 3; ++turn) {
      switch ((repeat + turn) % 3) {
        case 0:
          decode = bench::DecodeOnlyRate(payloads, kThroughputQuotes, bench::kReaderCore);
          break;
        case 1:
          bare = bench::BareClientRun(stream, kDistinctFrames, kThroughputQuotes);
          break;
        default:
          api = EndToEndRun(stream);
          break;
      }
    }
    if (decode > 0) decodeRates.push_back(decode);
    if (bare.rate > 0) {
      bareRates.push_back(bare.rate);
      bareCpu.push_back(bare.cpuNsPerQuote);
    }
    if (api.rate > 0) {
      apiRates.push_back(api.rate);
      apiCpu.push_back(api.cpuNsPerQuote);
    }
    if (api.rate > 0 && decode > 0) apiVsDecode.push_back(api.rate / decode);
    if (api.rate > 0 && bare.rate > 0) {
      apiVsBare.push_back(api.rate / bare.rate);
      apiVsBareCpu.push_back(api.cpuNsPerQuote / bare.cpuNsPerQuote);
    }
  }
  bench::PrintFigure("decode_only_reference_rate", decodeRates, "quotes/s", "(messages reused)");
  bench::PrintFigure("bare_websocket_client_rate", bareRates, "quotes/s", "(receive and decode only)");
  bench::PrintFigure("saturation_end_to_end_rate", apiRates, "quotes/s");
  bench::PrintFigure("end_to_end_vs_decode_only", apiVsDecode, "ratio");
  bench::PrintFigure("end_to_end_vs_bare_client", apiVsBare, "ratio", "(goal >= 0.8)");
  bench::PrintFigure("bare_websocket_client_cpu", bareCpu, "ns/quote", "(every thread but the sender)");
  bench::PrintFigure("saturation_end_to_end_cpu", apiCpu, "ns/quote", "(every thread but the sender)");
  bench::PrintFigure("end_to_end_vs_bare_client_cpu", apiVsBareCpu, "ratio", "(goal <= 1.5)");
  return !apiRates.empty();
}

// The saturation figures of the API object alone, or of the bare client
// alone, for a profiler.
bool AloneFigures(bool bare) {
  std::string stream;
  for (size_t i = 0; i < kDistinctFrames; ++i) stream += RawWebSocketServer::Frame(bench::QuotePush(i, 0));
  std::vector<double> rates, cpu;
  for (int repeat = 0; repeat < kSaturationRepeats; ++repeat) {
    const bench::Blast blast =
        bare ? bench::BareClientRun(stream, kDistinctFrames, kThroughputQuotes) : EndToEndRun(stream);
    if (blast.rate <= 0) continue;
    rates.push_back(blast.rate);
    cpu.push_back(blast.cpuNsPerQuote);
  }
  const std::string who = bare ? "bare_websocket_client" : "saturation_end_to_end";
  bench::PrintFigure(who + "_rate", rates, "quotes/s");
  bench::PrintFigure(who + "_cpu", cpu, "ns/quote", "(every thread but the sender)");
  return !rates.empty();
}

bool LatencyFigures() {
  std::vector<double> p50, p99;
  for (int repeat = 0; repeat < kLatencyRepeats; ++repeat) {
    const std::vector<int64_t> latencies = PacedLatencies(kPacedRate);
    if (latencies.empty()) continue;
    p50.push_back(Percentile(latencies, 50));
    p99.push_back(Percentile(latencies, 99));
  }
  const std::string paced = "_at_" + std::to_string(static_cast<int>(kPacedRate)) + "_quotes_per_s";
  bench::PrintFigure("latency_p50" + paced, p50, "us");
  bench::PrintFigure("latency_p99" + paced, p99, "us");
  return !p50.empty();
}

bool Wanted(int argc, char** argv, const char* part) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], part) == 0) return true;
  return false;
}

}  // namespace

// Arguments name the parts to run (saturation, latency; api or bare: the
// saturation figures of the API object or of the bare client alone, for a
// profiler); none runs the first two.
int main(int argc, char** argv) {
  bool ok = true;
  if (Wanted(argc, argv, "saturation")) ok = SaturationFigures() && ok;
  if (Wanted(argc, argv, "latency")) ok = LatencyFigures() && ok;
  if (argc > 1 && Wanted(argc, argv, "api")) ok = AloneFigures(false) && ok;
  if (argc > 1 && Wanted(argc, argv, "bare")) ok = AloneFigures(true) && ok;
  return ok ? 0 : 1;
}

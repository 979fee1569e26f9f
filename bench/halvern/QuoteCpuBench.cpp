// CPU time per 100,000 quotes at ordinary rates, one line per figure
// (median, min and max of repeats), and the ratio to the reference measured
// in turns with it:
//
// - one quote API object (ZentrelApi) counting quotes in OnRtnQuotation;
// - the adapter library with three sources: three sessions whose quotes go
//   through record building and the library's delivery thread to a host
//   callback;
// - beside each, in the same run, a bare WebSocket client that decodes the
//   same frames and hands each quote over with a plain blocking hand-off
//   (for the adapter: three such clients whose workers hand over to one
//   shared thread, the adapter's two hand-offs).
//
// Plain-socket peers write pre-built quote frames at the given total rate
// (spread over the sources); the process's CPU time is measured over the
// run, minus the sending thread's own CPU time. The sender, the API
// object's I/O thread and its delivery worker, and their counterparts in
// the reference, are pinned to cores of their own (support/Cores.h).
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuoteClient.h"
#include "QuoteDelivery.h"
#include "ZentrelApi.h"
#include "support/Cores.h"
#include "support/Figures.h"
#include "support/QuotePushFrames.h"
#include "support/RawWebSocketServer.h"
#include "support/ReferenceClient.h"

namespace {

namespace pb = yb::pb::zentrel2;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kRates[] = {1000, 5000, 20000};
constexpr auto kRunTime = 2s;
constexpr int kRepeats = 7;
constexpr int kSources = 3;
constexpr std::size_t kDistinctFrames = 1024;

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::vector<std::string> Frames() {
  std::vector<std::string> frames;
  for (std::size_t i = 0; i < kDistinctFrames; ++i) {
    frames.push_back(RawWebSocketServer::Frame(bench::QuotePush(i, 1765700000000ULL + i, 0.37)));
  }
  return frames;
}

// Sends at `rate` (total) round robin over the servers for kRunTime, waits
// until `seen` has counted them all, and returns the CPU seconds per
// 100,000 quotes spent outside this (sending) thread; negative on failure.
double CpuPer100k(std::vector<std::unique_ptr<RawWebSocketServer>>& servers, double rate,
                  const std::function<uint64_t()>& seen) {
  static const std::vector<std::string> frames = Frames();
  const uint64_t before = seen();
  const std::size_t quotes = static_cast<std::size_t>(rate * std::chrono::duration<double>(kRunTime).count());
  const auto interval = std::chrono::nanoseconds(static_cast<long long>(1e9 / rate));
  bench::OnCore sender(bench::kSenderCore);
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double own0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  for (std::size_t i = 0; i < quotes; ++i) {
    std::this_thread::sleep_until(start + interval * i);
    if (!servers[i % servers.size()]->Send(frames[i % frames.size()])) return -1;
  }
  if (!WaitUntil([&] { return seen() - before >= quotes; })) return -1;
  const double process = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0;
  const double own = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own0;
  return (process - own) / static_cast<double>(quotes) * 100000.0;
}

std::vector<std::unique_ptr<RawWebSocketServer>> Servers(int count) {
  std::vector<std::unique_ptr<RawWebSocketServer>> servers;
  for (int i = 0; i < count; ++i) {
    servers.push_back(std::make_unique<RawWebSocketServer>(RawWebSocketServer::Handshake::kAccept));
  }
  return servers;
}

class CountingSpi : public CZentrelSpi {
 public:
  void OnConnect() override { connected = true; }
  void OnRtnQuotation(const pb::QuoteDetailField*, const tagRspExParam&) override {
    quotes.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<bool> connected{false};
  std::atomic<uint64_t> quotes{0};
};

// One API object: CPU per 100k quotes at `rate`.
double ApiObject(double rate) {
  auto servers = Servers(1);
  CountingSpi spi;
  CZentrelApi* api = nullptr;
  {
    bench::OnCore worker(bench::kWorkerCore);  // the delivery worker starts with the object
    api = CZentrelApi::CreateApi();
  }
  api->RegisterSpi(&spi);
  int started = -1;
  {
    bench::OnCore reader(bench::kReaderCore);  // the I/O thread starts with the connection
    started = api->Connect("127.0.0.1", servers[0]->Port());
  }
  double result = -1;
  if (started == 0 && WaitUntil([&] { return spi.connected.load(); })) {
    result = CpuPer100k(servers, rate, [&] { return spi.quotes.load(); });
  }
  CZentrelApi::DeleteApi(api);
  return result;
}

double ApiReference(double rate) {
  auto servers = Servers(1);
  std::atomic<uint64_t> quotes{0};
  std::unique_ptr<bench::BlockingStage<pb::QuoteDetailField>> worker;
  {
    bench::OnCore core(bench::kWorkerCore);
    worker = std::make_unique<bench::BlockingStage<pb::QuoteDetailField>>(
        [&](pb::QuoteDetailField&) { quotes.fetch_add(1, std::memory_order_relaxed); });
  }
  bench::ReferenceClient client([&](const pb::QuoteDetailField& quote) { worker->Push(quote); });
  bool connected = false;
  {
    bench::OnCore reader(bench::kReaderCore);
    connected = client.Connect(servers[0]->Port());
  }
  if (!connected) return -1;
  return CpuPer100k(servers, rate, [&] { return quotes.load(); });
}

std::atomic<uint64_t> g_hostQuotes{0};
void CountHostQuote(const tagQuoteData*) { g_hostQuotes.fetch_add(1, std::memory_order_relaxed); }

double Adapter(double rate) {
  auto servers = Servers(kSources);
  halvern::StartQuoteDelivery();
  halvern::SetQuoteCallback(&CountHostQuote);
  std::vector<std::shared_ptr<halvern::QuoteClient>> sessions;
  std::vector<std::thread> connectors;
  halvern::SessionTimings timings;
  timings.readyWait = 600s;  // the peers never answer the login; the session stays connected
  for (int i = 0; i < kSources; ++i) {
    halvern::SourceConfig source;
    source.id = i + 1;
    source.name = "cpu" + std::to_string(i + 1);
    source.ip = "127.0.0.1";
    source.port = servers[i]->Port();
    sessions.push_back(
        std::make_shared<halvern::QuoteClient>(source, timings, [](int, int, const std::string&) {}));
    connectors.emplace_back([session = sessions.back()] { session->Connect(); });
  }
  double result = -1;
  if (WaitUntil([&] {
        for (const auto& session : sessions)
          if (!session->IsConnected()) return false;
        return true;
      })) {
    result = CpuPer100k(servers, rate, [] { return g_hostQuotes.load(); });
  }
  for (auto& session : sessions) session->Shutdown();
  for (auto& connector : connectors) connector.join();
  halvern::StopQuoteDelivery();
  halvern::SetQuoteCallback(nullptr);
  return result;
}

double AdapterReference(double rate) {
  auto servers = Servers(kSources);
  std::atomic<uint64_t> quotes{0};
  bench::BlockingStage<pb::QuoteDetailField> host(
      [&](pb::QuoteDetailField&) { quotes.fetch_add(1, std::memory_order_relaxed); });
  std::vector<std::unique_ptr<bench::BlockingStage<pb::QuoteDetailField>>> workers;
  std::vector<std::unique_ptr<bench::ReferenceClient>> clients;
  for (int i = 0; i < kSources; ++i) {
    workers.push_back(std::make_unique<bench::BlockingStage<pb::QuoteDetailField>>(
        [&host](pb::QuoteDetailField& quote) { host.Push(quote); }));
    auto* worker = workers.back().get();
    clients.push_back(std::make_unique<bench::ReferenceClient>(
        [worker](const pb::QuoteDetailField& quote) { worker->Push(quote); }));
    if (!clients.back()->Connect(servers[i]->Port())) return -1;
  }
  const double result = CpuPer100k(servers, rate, [&] { return quotes.load(); });
  clients.clear();
  workers.clear();
  return result;
}

// The library's figure and its reference's, measured in turns (each repeat
// starts with the other one), and the ratio of each pair.
void Figures(const char* name, const std::function<double(double)>& measure, const char* referenceName,
             const std::function<double(double)>& reference, double rate) {
  std::vector<double> values, references, ratios;
  for (int repeat = 0; repeat < kRepeats; ++repeat) {
    double value = -1, referenceValue = -1;
    for (int turn = 0; turn < 2; ++turn) {
      if ((repeat + turn) % 2 == 0) {
        value = measure(rate);
      } else {
        referenceValue = reference(rate);
      }
    }
    if (value >= 0) values.push_back(value);
    if (referenceValue >= 0) references.push_back(referenceValue);
    if (value >= 0 && referenceValue > 0) ratios.push_back(value / referenceValue);
  }
  const std::string at = "_at_" + std::to_string(static_cast<int>(rate)) + "_quotes_per_s";
  bench::PrintFigure(std::string(name) + at, values, "cpu_s/100k_quotes");
  bench::PrintFigure(std::string(referenceName) + at, references, "cpu_s/100k_quotes");
  bench::PrintFigure(std::string(name) + "_vs_reference" + at, ratios, "ratio");
}

}  // namespace

// Arguments name the parts to run (api, adapter) and optionally rates
// (numbers); none runs every part at 1,000, 5,000 and 20,000 quotes/s.
int main(int argc, char** argv) {
  bool api = argc < 2, adapter = argc < 2;
  std::vector<double> rates;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "api") {
      api = true;
    } else if (arg == "adapter") {
      adapter = true;
    } else if (std::atof(arg.c_str()) > 0) {
      rates.push_back(std::atof(arg.c_str()));
    } else {
      std::fprintf(stderr, "usage: %s [api] [adapter] [rate...]\n", argv[0]);
      return 2;
    }
  }
  if (!api && !adapter) api = adapter = true;
  if (rates.empty()) rates.assign(std::begin(kRates), std::end(kRates));
  for (double rate : rates) {
    if (api) {
      Figures("zentrelapi_one_api_object", ApiObject, "reference_blocking_hand_off", ApiReference, rate);
    }
    if (adapter) {
      Figures("halvern_three_sources", Adapter, "reference_three_clients_two_blocking_hand_offs",
              AdapterReference, rate);
    }
  }
  return 0;
}

// End-to-end figures of the adapter library's quote path, one line per
// figure (name, value, unit):
//
// 1. One simulated quote server streams quotes to two clients at once: a
//    bare quote API connection that only counts OnRtnQuotation (the API
//    library's own delivery rate, the limit), and an adapter session whose
//    quotes travel through record building and the library's delivery
//    thread to a host callback. Both see the same frames in the same run;
//    the ratio of their rates is the figure (goal: at least 0.6).
//    The simulator sends each frame from its one I/O thread, so this shows
//    whether the adapter keeps up with the API, not what either can take.
// 2. Saturation: a plain-socket peer writes pre-built quote frames as fast
//    as it can, once to a bare API connection and once to an adapter
//    session; the rates at which the API's callback and the host's callback
//    see them, and their ratio. Beside them, in the same run, the two
//    references of bench/support/Saturation.h: the same payloads decoded in
//    a tight loop with the messages reused, and a bare WebSocket client that
//    only receives and decodes the same frames. Beside each rate, the CPU
//    time per quote of every thread but the sender's. Goal: the host's rate
//    at least 0.85 of the API's, at no more than 1.5 times its CPU time per
//    quote (both ratios taken run by run).
// 3. The data path alone: pushes handed straight to the session's quote
//    callback on one thread, as the API's worker does, until the host has
//    seen them all.
// 4. GetCommoditySize with 5 sources of 3,000 commodities each, the first
//    call after the details arrived and the calls after it.
//
// Every figure is repeated and printed as the median with the smallest and
// largest value. Arguments name the parts to run (stream, saturation,
// table); none runs all.
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "HalvernLibrary.h"
#include "QuoteDelivery.h"
#include "ZentrelApi.h"
#include "support/QuietSimulator.h"
#include "quotesim/QuoteSimulator.h"
#include "support/Figures.h"
#include "support/QuotePushFrames.h"
#include "support/RawWebSocketServer.h"
#include "support/Saturation.h"

namespace {

namespace pb = yb::pb::zentrel2;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 30s;
constexpr auto kMeasureWindow = 2s;
constexpr int kStreamRepeats = 5;
constexpr int kDataPathRepeats = 5;
constexpr int kSaturationRepeats = 7;
constexpr int kTableRepeats = 3;
constexpr double kStreamRatePerContract = 2000;  // what the simulator sustains on two cores
constexpr int kDataPathQuotes = 1000000;
constexpr int kTableSources = 5;
constexpr int kTableCommodities = 3000;
constexpr int kTableCalls = 200;
constexpr std::size_t kBlastQuotes = 1024 * 1024;
constexpr std::size_t kDistinctFrames = 4096;

std::atomic<uint64_t> g_hostQuotes{0};
void CountHostQuote(const tagQuoteData*) { g_hostQuotes.fetch_add(1, std::memory_order_relaxed); }

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kWaitLimit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class CountingSpi : public CZentrelSpi {
 public:
  void OnConnect() override { connected = true; }
  void OnLoginRsp(const pb::RspLoginField&, const tagRspExParam& param) override {
    loggedIn = param.error_code == 0;
  }
  void OnSubscribeRsp(const pb::RspSubscribedField&, const tagRspExParam&) override { subscribed = true; }
  void OnRtnQuotation(const pb::QuoteDetailField*, const tagRspExParam&) override {
    quotes.fetch_add(1, std::memory_order_relaxed);
  }
  std::atomic<bool> connected{false};
  std::atomic<bool> loggedIn{false};
  std::atomic<bool> subscribed{false};
  std::atomic<uint64_t> quotes{0};
};

// A bare API connection, logged in and subscribed to `codes`.
struct BareClient {
  CountingSpi spi;
  CZentrelApi* api = CZentrelApi::CreateApi();

  bool Open(uint16_t port, const std::vector<std::string>& codes) {
    api->RegisterSpi(&spi);
    if (api->Connect("127.0.0.1", port) != 0 || !WaitUntil([this] { return spi.connected.load(); }))
      return false;
    pb::ReqLoginField login;
    login.set_user_name("demo");
    login.set_password("demo");
    login.set_protoc_version("2.2");
    if (api->ReqLogin(&login, "login") != 0 || !WaitUntil([this] { return spi.loggedIn.load(); }))
      return false;
    pb::ReqSubscribedField subscribe;
    subscribe.set_mode(pb::MODE_SNAP);
    for (const auto& code : codes) subscribe.add_contract_list(code);
    return api->ReqSubscribe(&subscribe, "subscribe") == 0 &&
           WaitUntil([this] { return spi.subscribed.load(); });
  }
  ~BareClient() { CZentrelApi::DeleteApi(api); }
};

std::string TempFolder() {
  char pattern[] = "/tmp/halvern_bench_XXXXXX";
  const char* folder = mkdtemp(pattern);
  return folder != nullptr ? folder : "/tmp";
}

std::string WriteConfig(const std::string& folder, const std::vector<uint16_t>& ports) {
  std::string sources;
  for (std::size_t i = 0; i < ports.size(); ++i) {
    sources += "<src name=\"bench" + std::to_string(i + 1) + "\" ip=\"127.0.0.1\" port=\"" +
               std::to_string(ports[i]) + "\" username=\"demo\" password=\"demo\" level=\"4\"/>";
  }
  const std::string path = folder + "/config.xml";
  std::ofstream(path) << "<root><srcs>" + sources + "</srcs></root>";
  return path;
}

bool AllSessionsReady() {
  const auto sessions = halvern::HalvernLibrary::Instance().Sessions();
  return !sessions.empty() &&
         std::all_of(sessions.begin(), sessions.end(), [](const auto& s) { return s->IsReady(); });
}

void StreamFigures(const std::string& folder) {
  const auto server = bench::StartQuietSimulator();
  if (!server) return;
  halvern::SetQuoteCallback(&CountHostQuote);
  auto& library = halvern::HalvernLibrary::Instance();
  if (library.InitWith(WriteConfig(folder, {server->Port()}), halvern::SessionTimings()) != 0 ||
      !AllSessionsReady()) {
    std::printf("error the adapter session did not become ready\n");
    return;
  }
  library.BeginReceiveQuote();
  const auto session = library.Sessions().front();
  BareClient bare;
  if (!bare.Open(server->Port(), server->MainContractCodes()) ||
      !WaitUntil([&] { return !session->Subscriptions().HasPending(); })) {
    std::printf("error subscriptions failed\n");
    return;
  }

  server->SetQuoteRate(kStreamRatePerContract);
  std::this_thread::sleep_for(500ms);  // both consumers are running
  std::vector<double> sendRates, apiRates, hostRates, ratios;
  for (int repeat = 0; repeat < kStreamRepeats; ++repeat) {
    const uint64_t apiStart = bare.spi.quotes.load();
    const uint64_t hostStart = g_hostQuotes.load();
    const uint64_t sentStart = server->GetCounters().quotes_sent;
    const auto start = Clock::now();
    std::this_thread::sleep_for(kMeasureWindow);
    const uint64_t apiEnd = bare.spi.quotes.load();
    const uint64_t hostEnd = g_hostQuotes.load();
    const uint64_t sentEnd = server->GetCounters().quotes_sent;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double apiRate = static_cast<double>(apiEnd - apiStart) / seconds;
    const double hostRate = static_cast<double>(hostEnd - hostStart) / seconds;
    sendRates.push_back(static_cast<double>(sentEnd - sentStart) / 2 / seconds);
    apiRates.push_back(apiRate);
    hostRates.push_back(hostRate);
    if (apiRate > 0) ratios.push_back(hostRate / apiRate);
  }
  server->SetQuoteRate(0);

  std::printf("subscribed_contracts %zu contracts\n", server->MainContractCodes().size());
  bench::PrintFigure("simulator_send_rate_per_client", sendRates, "quotes/s");
  bench::PrintFigure("zentrelapi_delivery_rate", apiRates, "quotes/s");
  bench::PrintFigure("halvern_host_callback_rate", hostRates, "quotes/s");
  bench::PrintFigure("halvern_vs_zentrelapi", ratios, "ratio", "(goal >= 0.6)");

  // The data path alone, without the network: what one quote worker can
  // push through record building and delivery to the host.
  pb::QuoteDetailField quote;
  quote.set_contract_code(server->MainContractCodes().front());
  quote.set_last(70234.56789);
  quote.set_ask_price(70240.1);
  quote.set_bid_price(70230.05);
  quote.set_src_type("CTP");
  const tagRspExParam param{"", 0, "", 1765700000000LL};
  std::vector<double> pathRates, pathCosts;
  for (int repeat = 0; repeat < kDataPathRepeats; ++repeat) {
    const uint64_t before = g_hostQuotes.load();
    const auto pathStart = Clock::now();
    for (int i = 0; i < kDataPathQuotes; ++i) {
      quote.set_time_flag(1765700000000ULL + static_cast<uint64_t>(i));
      session->OnRtnQuotation(&quote, param);
    }
    if (!WaitUntil([&] { return g_hostQuotes.load() - before >= static_cast<uint64_t>(kDataPathQuotes); }))
      break;
    const double pathSeconds = std::chrono::duration<double>(Clock::now() - pathStart).count();
    pathRates.push_back(kDataPathQuotes / pathSeconds);
    pathCosts.push_back(pathSeconds * 1e9 / kDataPathQuotes);
  }
  bench::PrintFigure("halvern_data_path_rate", pathRates, "quotes/s");
  bench::PrintFigure("halvern_data_path_cost", pathCosts, "ns/quote");
  library.UnInit();
  halvern::SetQuoteCallback(nullptr);
}

// Voluntary context switches so far of every thread but this (sending)
// one: each is a thread that went to sleep, so a hand-off that blocks shows
// here once per wake-up.
long Sleeps() {
  rusage process{};
  rusage own{};
  getrusage(RUSAGE_SELF, &process);
  getrusage(RUSAGE_THREAD, &own);
  return process.ru_nvcsw - own.ru_nvcsw;
}

struct Saturation {
  double rate = 0;
  double cpuNsPerQuote = 0;
  double sleepsPer1000 = 0;
};

Saturation Measure(RawWebSocketServer& server, const std::string& stream,
                   const std::function<uint64_t()>& seen) {
  const long before = Sleeps();
  Saturation result;
  const bench::Blast blast = bench::BlastRun(server, stream, kDistinctFrames, kBlastQuotes, seen);
  result.rate = blast.rate;
  result.cpuNsPerQuote = blast.cpuNsPerQuote;
  result.sleepsPer1000 = static_cast<double>(Sleeps() - before) * 1000.0 / kBlastQuotes;
  return result;
}

Saturation ApiSaturation(const std::string& stream) {
  RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
  CountingSpi spi;
  CZentrelApi* api = CZentrelApi::CreateApi();
  api->RegisterSpi(&spi);
  Saturation result;
  if (api->Connect("127.0.0.1", server.Port()) == 0 && WaitUntil([&] { return spi.connected.load(); })) {
    result = Measure(server, stream, [&] { return spi.quotes.load(); });
  }
  CZentrelApi::DeleteApi(api);
  return result;
}

Saturation HostSaturation(const std::string& stream) {
  RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
  halvern::StartQuoteDelivery();
  halvern::SetQuoteCallback(&CountHostQuote);
  halvern::SourceConfig source;
  source.id = 1;
  source.name = "blast";
  source.ip = "127.0.0.1";
  source.port = server.Port();
  halvern::SessionTimings timings;
  timings.readyWait = 20s;  // the peer never answers the login
  auto session = std::make_shared<halvern::QuoteClient>(source, timings, [](int, int, const std::string&) {});
  std::thread connector([&session] { session->Connect(); });
  Saturation result;
  if (WaitUntil([&] { return session->IsConnected(); })) {
    result = Measure(server, stream, [] { return g_hostQuotes.load(); });
  }
  session->Shutdown();
  connector.join();
  halvern::StopQuoteDelivery();
  halvern::SetQuoteCallback(nullptr);
  return result;
}

void SaturationFigures() {
  std::vector<std::string> payloads;
  std::string stream;
  for (std::size_t i = 0; i < kDistinctFrames; ++i) {
    payloads.push_back(bench::QuotePush(i, 1765700000000ULL + i, 0.37));
    stream += RawWebSocketServer::Frame(payloads.back());
  }

  constexpr int kTurns = 4;
  std::vector<double> decodeRates, bareRates, apiRates, hostRates, hostVsApi, hostVsBare, apiSleeps,
      hostSleeps, bareCpu, apiCpu, hostCpu, hostVsApiCpu;
  for (int repeat = 0; repeat < kSaturationRepeats; ++repeat) {
    // Each repeat starts with another of the four, so none always runs on a
    // machine warmed (or disturbed) by the same predecessor.
    double decode = 0;
    bench::Blast bareRun;
    Saturation apiRun, hostRun;
    for (int turn = 0; turn < kTurns; ++turn) {
      switch ((repeat + turn) % kTurns) {
        case 0:
          decode = bench::DecodeOnlyRate(payloads, kBlastQuotes);
          break;
        case 1:
          // The adapter's threads are not pinned: neither is the reference.
          bareRun = bench::BareClientRun(stream, kDistinctFrames, kBlastQuotes, false);
          break;
        case 2:
          apiRun = ApiSaturation(stream);
          break;
        default:
          hostRun = HostSaturation(stream);
          break;
      }
    }
    const double api = apiRun.rate, host = hostRun.rate, bare = bareRun.rate;
    if (api > 0) apiSleeps.push_back(apiRun.sleepsPer1000);
    if (host > 0) hostSleeps.push_back(hostRun.sleepsPer1000);
    if (bare > 0) bareCpu.push_back(bareRun.cpuNsPerQuote);
    if (api > 0) apiCpu.push_back(apiRun.cpuNsPerQuote);
    if (host > 0) hostCpu.push_back(hostRun.cpuNsPerQuote);
    if (decode > 0) decodeRates.push_back(decode);
    if (bare > 0) bareRates.push_back(bare);
    if (api > 0) apiRates.push_back(api);
    if (host > 0) hostRates.push_back(host);
    if (host > 0 && api > 0) hostVsApi.push_back(host / api);
    if (host > 0 && api > 0 && apiRun.cpuNsPerQuote > 0)
      hostVsApiCpu.push_back(hostRun.cpuNsPerQuote / apiRun.cpuNsPerQuote);
    if (host > 0 && bare > 0) hostVsBare.push_back(host / bare);
  }
  bench::PrintFigure("saturation_decode_only_reference_rate", decodeRates, "quotes/s", "(messages reused)");
  bench::PrintFigure("saturation_bare_websocket_client_rate", bareRates, "quotes/s",
                     "(receive and decode only)");
  bench::PrintFigure("saturation_zentrelapi_delivery_rate", apiRates, "quotes/s");
  bench::PrintFigure("saturation_halvern_host_callback_rate", hostRates, "quotes/s");
  bench::PrintFigure("saturation_halvern_vs_zentrelapi", hostVsApi, "ratio", "(goal >= 0.85)");
  bench::PrintFigure("saturation_halvern_vs_bare_client", hostVsBare, "ratio");
  bench::PrintFigure("saturation_bare_websocket_client_cpu", bareCpu, "ns/quote",
                     "(every thread but the sender)");
  bench::PrintFigure("saturation_zentrelapi_cpu", apiCpu, "ns/quote", "(every thread but the sender)");
  bench::PrintFigure("saturation_halvern_cpu", hostCpu, "ns/quote", "(every thread but the sender)");
  bench::PrintFigure("saturation_halvern_vs_zentrelapi_cpu", hostVsApiCpu, "ratio", "(goal <= 1.5)");
  bench::PrintFigure("saturation_zentrelapi_sleeps", apiSleeps, "per_1000_quotes",
                     "(voluntary context switches)");
  bench::PrintFigure("saturation_halvern_sleeps", hostSleeps, "per_1000_quotes",
                     "(voluntary context switches)");
}

void CommodityTableFigures(const std::string& folder) {
  std::vector<std::unique_ptr<quotesim::QuoteSimulator>> servers;
  std::vector<uint16_t> ports;
  for (int source = 0; source < kTableSources; ++source) {
    quotesim::Options options;
    options.quote_rate = 0;
    for (int i = 0; i < kTableCommodities; ++i) {
      quotesim::CommodityDefinition definition;
      definition.index = static_cast<uint32_t>((i * 7919 + source) % 100000);
      definition.commodity_no = "C" + std::to_string(i);
      definition.commodity_name = "商品" + std::to_string(i);
      definition.dot_size = static_cast<uint32_t>(i % 4);
      // A third of the commodities have another main contract in the
      // later sources, so the table is larger than one source's list.
      const bool otherMain = i % 3 == 0 && source >= 3;
      definition.contracts = {{"2105", otherMain ? 0 : 1}, {"2106", otherMain ? 1 : 0}};
      definition.segments = {{0, "21:00:00"}, {0, "23:00:00"}, {1, "09:00:00"}, {1, "15:00:00"}};
      options.commodities.push_back(std::move(definition));
    }
    servers.push_back(std::make_unique<quotesim::QuoteSimulator>(options));
    if (!servers.back()->Start()) {
      std::printf("error cannot start the simulator\n");
      return;
    }
    ports.push_back(servers.back()->Port());
  }
  auto& library = halvern::HalvernLibrary::Instance();
  int size = 0;
  std::vector<double> firstCalls, laterMedians, laterMaxima;
  for (int repeat = 0; repeat < kTableRepeats; ++repeat) {
    if (library.InitWith(WriteConfig(folder, ports), halvern::SessionTimings()) != 0 || !AllSessionsReady()) {
      std::printf("error the adapter sessions did not become ready\n");
      library.UnInit();
      return;
    }
    std::vector<double> microseconds;
    for (int call = 0; call < kTableCalls; ++call) {
      const auto start = Clock::now();
      size = library.GetCommoditySize();
      microseconds.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    library.UnInit();
    firstCalls.push_back(microseconds.front());
    std::sort(microseconds.begin() + 1, microseconds.end());
    laterMedians.push_back(microseconds[microseconds.size() / 2]);
    laterMaxima.push_back(microseconds.back());
  }
  std::printf("merged_commodities %d records (5 sources x 3000)\n", size);
  bench::PrintFigure("get_commodity_size_first_call", firstCalls, "us/call");
  bench::PrintFigure("get_commodity_size_later_median", laterMedians, "us/call",
                     "(median of each run's calls)");
  bench::PrintFigure("get_commodity_size_later_max", laterMaxima, "us/call", "(largest of each run's calls)");
}

bool Wanted(int argc, char** argv, const char* part) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], part) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string folder = TempFolder();
  if (Wanted(argc, argv, "stream")) StreamFigures(folder);
  if (Wanted(argc, argv, "saturation")) SaturationFigures();
  if (Wanted(argc, argv, "table")) CommodityTableFigures(folder);
  std::remove((folder + "/config.xml").c_str());
  rmdir(folder.c_str());
  return 0;
}

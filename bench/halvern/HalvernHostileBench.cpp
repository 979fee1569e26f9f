// Figures of the adapter library against a quote server that sends in
// numbers what a normal one sends once, one line per figure (name, value,
// unit; median with the smallest and largest of the repeats):
//
// apply   The time to apply a subscription answer that confirms 200,004
//         pending codes (the subscription book alone), and beside it, in
//         the same run, the time to build the pending list itself (one
//         pass over the codes: the linear reference).
// threads One session against a simulator with 200,004 commodities and the
//         documented 2 s heartbeat: the time from the first subscription
//         request to an empty pending list, and the largest number of
//         threads of the process meanwhile beside the number before.
// login   A simulator that follows each login answer with 1,000 copies that
//         nobody asked for: commodity details requests per login.
// unasked Init with one source, then answers to subscription requests that
//         nobody asked for. A stray answer refusing the main gold contract,
//         sent right behind the details answer: that contract's quotes to
//         the host in a few seconds after the pending list emptied, beside
//         the same run without the stray answer (the reference). Then
//         300,000 unasked answers refusing one code each: the status
//         callbacks they made to the host, and how long the library took
//         to get through them.
// init    Init with one source whose details answer lists 200,004
//         commodities of 10 contracts each (about 2,000,000 contracts):
//         how long Init took, what the first GetCommoditySize after it gave
//         and how long that call took (it merges the whole table), and how
//         long after Init returned GetCommoditySize first gave more than 0.
//
// Arguments name the parts to run; none runs all. "--count N" changes the
// 200,004 of apply, threads and init; "--repeats N" the repeats.
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "HalvernLibrary.h"
#include "QuoteDelivery.h"
#include "StatusNotify.h"
#include "QuoteClient.h"
#include "data/SubscriptionBook.h"
#include "support/QuietSimulator.h"
#include "quotesim/QuoteSimulator.h"
#include "support/Figures.h"
#include "testsupport/Threads.h"
#include "testsupport/Wait.h"
#include "wyncote/Logger.h"

namespace {

using testsupport::ThreadCount;

namespace pb = yb::pb::zentrel2;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 120s;
constexpr std::size_t kDefaultCount = 200004;
constexpr std::size_t kInitContracts = 10;
constexpr std::size_t kUnaskedLoginCopies = 1000;
constexpr std::size_t kUnaskedSubscribeAnswers = 300000;
constexpr auto kStrayQuoteWindow = 10s;

// The one source of the session benchmarks, on the simulator's port.
halvern::SourceConfig BenchSource(uint16_t port) {
  halvern::SourceConfig source;
  source.id = 1;
  source.name = "bench";
  source.ip = "127.0.0.1";
  source.port = port;
  source.username = "demo";
  source.password = "demo";
  source.level = 4;
  return source;
}

std::size_t g_count = kDefaultCount;
int g_repeats = 3;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string TempFolder() {
  char pattern[] = "/tmp/halvern_hostile_XXXXXX";
  const char* folder = mkdtemp(pattern);
  return folder != nullptr ? folder : "/tmp";
}

std::string WriteConfig(const std::string& folder, uint16_t port) {
  const std::string path = folder + "/config.xml";
  std::ofstream(path) << "<root><srcs><src name=\"bench\" ip=\"127.0.0.1\" port=\"" + std::to_string(port) +
                             "\" username=\"demo\" password=\"demo\" level=\"4\"/></srcs></root>";
  return path;
}

std::vector<std::string> Codes(std::size_t count) {
  std::vector<std::string> codes;
  codes.reserve(count);
  char code[40];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(code, sizeof(code), "FO_G%07zu_2501", i);
    codes.push_back(code);
  }
  return codes;
}

void ApplyFigures() {
  const std::vector<std::string> codes = Codes(g_count);
  std::vector<std::string> pending;
  pending.reserve(codes.size());
  for (const std::string& code : codes) pending.push_back(code + "_0");
  // The server confirms the codes in the order they were asked for.
  pb::RspSubscribedField answer;
  for (const std::string& code : codes) answer.add_succ_list(code);

  std::vector<double> applySeconds, resetSeconds;
  for (int repeat = 0; repeat < g_repeats; ++repeat) {
    halvern::data::SubscriptionBook book;
    auto start = Clock::now();
    book.Reset(pending);
    resetSeconds.push_back(Seconds(Clock::now() - start));
    start = Clock::now();
    const auto report = book.ApplyAnswer(answer);
    applySeconds.push_back(Seconds(Clock::now() - start));
    if (!report.hasConfirmed || book.HasPending() || book.Subscribed().size() != codes.size()) {
      std::printf("error the answer was not applied\n");
      return;
    }
  }
  std::printf("pending_codes %zu codes\n", codes.size());
  bench::PrintFigure("subscription_answer_apply", applySeconds, "s");
  bench::PrintFigure("pending_list_build_reference", resetSeconds, "s");
}

void ThreadFigures() {
  std::vector<double> seconds, before, peak;
  for (int repeat = 0; repeat < g_repeats; ++repeat) {
    quotesim::Options options;
    options.commodities = quotesim::QuoteSimulator::ManyCommodities(g_count);
    const auto server = bench::StartQuietSimulator(options);
    if (!server) return;
    halvern::SessionTimings timings;  // the documented 2 s heartbeat
    timings.readyWait = kWaitLimit;
    const halvern::SourceConfig source = BenchSource(server->Port());
    auto session = std::make_unique<halvern::QuoteClient>(source, timings, halvern::StatusSink());
    if (!session->Connect()) {
      std::printf("error the session did not become ready\n");
      return;
    }
    const int threadsBefore = ThreadCount();
    if (!testsupport::WaitUntil([&] { return server->ReceivedCount(quotesim::method::kReqSubscribe) > 0; },
                                kWaitLimit)) {
      std::printf("error no subscription request\n");
      return;
    }
    const auto start = Clock::now();
    // Sampled apart from the wait below, which takes the subscription lock
    // that the answer holds while it is applied.
    std::atomic<int> most{threadsBefore};
    std::atomic<bool> sampling{true};
    std::thread sampler([&] {
      while (sampling.load()) {
        const int now = ThreadCount() - 1;  // not counting this thread
        if (now > most.load()) most.store(now);
        std::this_thread::sleep_for(10ms);
      }
    });
    const bool emptied =
        testsupport::WaitUntil([&] { return !session->Subscriptions().HasPending(); }, kWaitLimit);
    const double took = Seconds(Clock::now() - start);
    sampling.store(false);
    sampler.join();
    session->Shutdown();
    if (!emptied) {
      std::printf("error the pending list did not empty\n");
      return;
    }
    seconds.push_back(took);
    before.push_back(threadsBefore);
    peak.push_back(most.load());
  }
  std::printf("pending_codes %zu codes\n", g_count);
  bench::PrintFigure("request_to_empty_pending_list", seconds, "s");
  bench::PrintFigure("threads_before", before, "threads");
  bench::PrintFigure("threads_peak_while_applying", peak, "threads");
}

void LoginFigures() {
  std::vector<double> requests;
  for (int repeat = 0; repeat < g_repeats; ++repeat) {
    const auto server = bench::StartQuietSimulator();
    if (!server) return;
    server->SetAnswerRepeats(quotesim::method::kReqLogin, kUnaskedLoginCopies);
    halvern::SessionTimings timings;
    const halvern::SourceConfig source = BenchSource(server->Port());
    auto session = std::make_unique<halvern::QuoteClient>(source, timings, halvern::StatusSink());
    if (!session->Connect()) {
      std::printf("error the session did not become ready\n");
      return;
    }
    // A history answer comes behind every copy on the same connection: once
    // it is in, every copy has been handled.
    std::vector<tagKlineData> bars;
    const auto codes = server->MainContractCodes();
    session->QueryHistoryByCount(codes.front(), 1, 1, bars);
    // The details requests that the copies caused are answered behind them.
    std::this_thread::sleep_for(500ms);
    requests.push_back(static_cast<double>(server->ReceivedCount(quotesim::method::kReqCommodityDetail)));
    session->Shutdown();
  }
  std::printf("unasked_login_answers_per_login %zu answers\n", kUnaskedLoginCopies);
  bench::PrintFigure("details_requests_per_login", requests, "requests");
  std::printf("details_requests_per_login_each");
  for (double value : requests) std::printf(" %.0f", value);
  std::printf("\n");
}

// Host callbacks of the unasked part.
std::atomic<std::uint64_t> g_statusCallbacks{0};
std::atomic<std::uint64_t> g_watchedQuotes{0};
char g_watchedCode[32] = {};

void CountStatus(int, int, const char*) { g_statusCallbacks.fetch_add(1); }
void CountWatchedQuote(const tagQuoteData* quote) {
  if (std::strncmp(quote->contract_code, g_watchedCode, sizeof(quote->contract_code)) == 0)
    g_watchedQuotes.fetch_add(1);
}

std::string UnaskedRefusal(const std::string& code) {
  quotesim::Envelope envelope;
  envelope.method = quotesim::method::kRspSubscribe;
  envelope.type_name = "yb.pb.zentrel2.RspSubscribedField";
  envelope.payload = quotesim::QuoteSimulator::EncodeSubscribeAnswer({}, {{code, "无订阅权限"}});
  return quotesim::QuoteSimulator::EncodeEnvelope(envelope);
}

// Quotes of the watched contract in kStrayQuoteWindow once the pending list
// emptied, with or without a stray refusal of it behind the details answer;
// -1 when the session failed.
double WatchedQuotes(const std::string& folder, bool stray) {
  quotesim::Options options;
  quotesim::QuoteSimulator server(options);
  if (!server.Start()) return -1;
  std::string watched;
  for (const std::string& code : server.MainContractCodes()) {
    if (code.rfind("FO_GC_", 0) == 0) watched = code;
  }
  if (watched.empty()) return -1;
  std::snprintf(g_watchedCode, sizeof(g_watchedCode), "%s", watched.c_str());
  const std::string details = quotesim::QuoteSimulator::EncodeCommodityDetails(server.Commodities());
  server.SetAnswerOverride(
      quotesim::method::kReqCommodityDetail, [&](const quotesim::ReceivedRequest& request) {
        quotesim::Envelope answer;
        answer.method = quotesim::method::kRspCommodityDetail;
        answer.req_id = request.req_id;
        answer.type_name = "yb.pb.zentrel2.RspQryCommodityDetailField";
        answer.payload = details;
        std::vector<quotesim::Frame> frames{{true, quotesim::QuoteSimulator::EncodeEnvelope(answer)}};
        if (stray) frames.push_back({true, UnaskedRefusal(watched)});
        return frames;
      });
  auto& library = halvern::HalvernLibrary::Instance();
  halvern::SetQuoteCallback(&CountWatchedQuote);
  double quotes = -1;
  if (library.InitWith(WriteConfig(folder, server.Port()), halvern::SessionTimings()) == 0) {
    library.BeginReceiveQuote();
    const auto session = library.FindSession(1);
    if (session != nullptr &&
        testsupport::WaitUntil([&] { return !session->Subscriptions().HasPending(); }, kWaitLimit)) {
      g_watchedQuotes.store(0);
      std::this_thread::sleep_for(kStrayQuoteWindow);
      quotes = static_cast<double>(g_watchedQuotes.load());
    }
  }
  library.UnInit();
  halvern::SetQuoteCallback(nullptr);
  return quotes;
}

void UnaskedFigures() {
  const std::string folder = TempFolder();
  std::vector<double> withStray, withoutStray;
  for (int repeat = 0; repeat < g_repeats; ++repeat) {
    withStray.push_back(WatchedQuotes(folder, true));
    withoutStray.push_back(WatchedQuotes(folder, false));
    if (withStray.back() < 0 || withoutStray.back() < 0) {
      std::printf("error the stray-answer session failed\n");
      return;
    }
  }
  std::printf("stray_refusal_quote_window %.0f s\n",
              std::chrono::duration<double>(kStrayQuoteWindow).count());
  bench::PrintFigure("refused_contract_quotes_with_stray_answer", withStray, "quotes");
  bench::PrintFigure("refused_contract_quotes_without_stray_reference", withoutStray, "quotes");

  std::vector<double> callbacks, seconds;
  for (int repeat = 0; repeat < g_repeats; ++repeat) {
    const auto server = bench::StartQuietSimulator();
    if (!server) return;
    const std::vector<std::string> codes = server->MainContractCodes();
    std::vector<quotesim::Frame> frames;
    frames.reserve(kUnaskedSubscribeAnswers);
    for (std::size_t i = 0; i < kUnaskedSubscribeAnswers; ++i)
      frames.push_back({true, UnaskedRefusal(codes[i % codes.size()])});
    auto& library = halvern::HalvernLibrary::Instance();
    halvern::SetStatusCallback(&CountStatus);
    bool done = false;
    if (library.InitWith(WriteConfig(folder, server->Port()), halvern::SessionTimings()) == 0) {
      library.BeginReceiveQuote();
      const auto session = library.FindSession(1);
      if (session != nullptr &&
          testsupport::WaitUntil([&] { return !session->Subscriptions().HasPending(); }, kWaitLimit)) {
        const std::uint64_t before = g_statusCallbacks.load();
        const auto start = Clock::now();
        server->SendFrames(frames);
        // A history answer comes behind every frame sent before it; a
        // request whose wait ends first is followed by another.
        std::vector<tagKlineData> bars;
        for (int ask = 0; ask < 12 && bars.empty(); ++ask)
          session->QueryHistoryByCount(codes.front(), 1, 1, bars);
        done = !bars.empty();
        seconds.push_back(Seconds(Clock::now() - start));
        callbacks.push_back(static_cast<double>(g_statusCallbacks.load() - before));
      }
    }
    library.UnInit();
    halvern::SetStatusCallback(nullptr);
    if (!done) {
      std::printf("error the flood of unasked subscription answers was not got through\n");
      return;
    }
  }
  std::printf("unasked_subscription_answers %zu answers\n", kUnaskedSubscribeAnswers);
  bench::PrintFigure("status_callbacks_for_unasked_answers", callbacks, "callbacks");
  bench::PrintFigure("unasked_answers_handled", seconds, "s");
}

void InitFigures() {
  std::vector<double> initSeconds, firstSizes, firstCallSeconds, filledAfterInit;
  const std::string folder = TempFolder();
  for (int repeat = 0; repeat < g_repeats; ++repeat) {
    quotesim::Options options;
    options.commodities = quotesim::QuoteSimulator::ManyCommodities(g_count, kInitContracts);
    const auto server = bench::StartQuietSimulator(options);
    if (!server) return;
    auto& library = halvern::HalvernLibrary::Instance();
    auto start = Clock::now();
    const int result = library.InitWith(WriteConfig(folder, server->Port()), halvern::SessionTimings());
    const auto returned = Clock::now();
    initSeconds.push_back(Seconds(returned - start));
    if (result != 0) {
      std::printf("error Init returned %d\n", result);
      library.UnInit();
      return;
    }
    // The first call merges the whole table, which takes a while itself.
    int size = library.GetCommoditySize();
    firstSizes.push_back(size);
    firstCallSeconds.push_back(Seconds(Clock::now() - returned));
    testsupport::WaitUntil([&] { return (size = library.GetCommoditySize()) > 0; }, kWaitLimit);
    filledAfterInit.push_back(Seconds(Clock::now() - returned));
    library.UnInit();
  }
  std::printf("details_answer %zu commodities of %zu contracts\n", g_count, kInitContracts);
  bench::PrintFigure("init_duration", initSeconds, "s");
  bench::PrintFigure("first_commodity_size_after_init", firstSizes, "commodities");
  bench::PrintFigure("first_commodity_size_call", firstCallSeconds, "s");
  bench::PrintFigure("init_return_to_nonzero_commodity_size", filledAfterInit, "s");
}

}  // namespace

int main(int argc, char** argv) {
  std::set<std::string> parts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc) {
      g_count = std::strtoull(argv[++i], nullptr, 10);
    } else if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc) {
      g_repeats = std::max(1, std::atoi(argv[++i]));
    } else {
      parts.insert(argv[i]);
    }
  }
  const auto wanted = [&](const char* part) { return parts.empty() || parts.count(part) != 0; };
  if (wanted("apply")) ApplyFigures();
  if (wanted("threads")) ThreadFigures();
  if (wanted("login")) LoginFigures();
  if (wanted("unasked")) UnaskedFigures();
  if (wanted("init")) InitFigures();
  return 0;
}

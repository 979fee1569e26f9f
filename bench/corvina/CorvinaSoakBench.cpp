// Memory of the real desktop program over a long run.
//
// Starts the quote simulator in process with a market of `--contracts`
// commodities (one main contract each, all subscribed by the program), the
// HTTPS cloud simulator as a child, and the `Corvina` program itself in a
// working folder of its own with a cfg.xml for both, on Qt's offscreen
// platform. The stream runs at `--rate` quotes per second in all for
// `--minutes` (or `--seconds`); every `--interval` seconds one line gives the
// program's resident memory (VmRSS), its anonymous part (RssAnon: heap,
// stacks and other private memory) and the quotes sent so far. The closing
// lines give the growth over the last ten minutes (or over the second half of
// a shorter run), the peak, and the machine's load at the start and the end.
// Hostile cases (after the subscription): a quote flood (`--flood`),
// details answers nobody asked for (`--unasked-details`), and history
// answers nobody asked for (`--unasked-history N`, `--history-bars` each,
// 603,765 by default: about 30 MiB, near the quote API's frame limit).
// `--program` runs another build (a reference, e.g. before a change) the same
// way; `--wrap "/usr/bin/heaptrack -o FILE"` runs the program under a heap
// profiler, the figures still being the program's own. SIGINT or SIGTERM end
// the run early, children included.
//
// Exit code 0 when the program ran the whole time, 1 when it could not be
// started or ended early.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "quotesim/QuoteSimulator.h"

#ifndef CORVINA_PROGRAM
#error "CORVINA_PROGRAM must name the Corvina executable"
#endif
#ifndef CLOUD_SIMULATOR_SCRIPT
#error "CLOUD_SIMULATOR_SCRIPT must name the cloud simulator"
#endif
#ifndef CORVINA_RC_DIR
#error "CORVINA_RC_DIR must name the program's resource folder"
#endif

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr double kKiBPerMiB = 1024.0;
constexpr int kStartWaitSeconds = 60;
constexpr int kLastWindowSeconds = 600;
// The most the resident size may grow over the last ten minutes.
constexpr double kGrowthLimitMiB = 2.0;

struct Settings {
  int seconds = 20 * 60;
  int contracts = 100;
  double rate = 5000;  // quotes per second, all contracts together
  int interval = 30;   // seconds between samples
  std::string work;    // working folder; a fresh temporary one when empty
  // A program that starts Corvina (e.g. a heap profiler: its full path and
  // arguments, split at blanks); the figures stay those of Corvina.
  std::string wrapper;
  // The program to run; another build of it serves as a reference.
  std::string program = CORVINA_PROGRAM;
  // Hostile cases: a market of this many contracts (0: `contracts`
  // commodities of one contract each), `perCommodity` to a commodity;
  // once the program has subscribed, a quote flood of `floodRate` quotes/s
  // for its first subscribed code ("main") or for codes it does not hold
  // ("unknown"), and `unaskedDetails` details answers nobody asked for.
  long marketContracts = 0;
  long perCommodity = 100;
  std::string flood;
  double floodRate = 0;
  long unaskedDetails = 0;
  // `unaskedHistory` history answers nobody asked for, `historyBars` bars
  // each, for the subscribed codes in turn, each code in every period that
  // has a slot (time-sharing, 1, 5, 15, 30 minutes, day) before the next.
  long unaskedHistory = 0;
  long historyBars = 603765;
};

void Usage(const char* program) {
  std::fprintf(stderr,
               "usage: %s [--minutes M | --seconds S] [--contracts N] [--rate QUOTES_PER_SECOND]\n"
               "          [--interval SECONDS] [--work DIR] [--wrap \"PROFILER ARGS\"]\n"
               "          [--program CORVINA] [--market-contracts N [--per-commodity K]]\n"
               "          [--flood main|unknown --flood-rate QUOTES_PER_SECOND] [--unasked-details N]\n"
               "          [--unasked-history N [--history-bars B]]\n"
               "Runs Corvina (offscreen) against the quote simulator and prints its memory over time.\n"
               "Defaults: 20 minutes, 100 contracts, 5000 quotes/s in all, a sample every 30 s.\n",
               program);
}

bool ParseArguments(int argc, char** argv, Settings* settings) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(argv[0]);
      std::exit(0);
    }
    if (i + 1 >= argc) return false;
    const char* value = argv[++i];
    char* end = nullptr;
    const double number = std::strtod(value, &end);
    const bool numeric = end != value && *end == '\0' && number > 0;
    if (arg == "--rate" && end != value && *end == '\0' && number == 0) {
      settings->rate = 0;  // no normal stream
    } else if (arg == "--work") {
      settings->work = value;
    } else if (arg == "--program") {
      settings->program = value;
    } else if (arg == "--wrap") {
      settings->wrapper = value;
    } else if (arg == "--flood" && (std::string(value) == "main" || std::string(value) == "unknown")) {
      settings->flood = value;
    } else if (!numeric) {
      return false;
    } else if (arg == "--minutes") {
      settings->seconds = static_cast<int>(number * 60);
    } else if (arg == "--seconds") {
      settings->seconds = static_cast<int>(number);
    } else if (arg == "--contracts") {
      settings->contracts = static_cast<int>(number);
    } else if (arg == "--rate") {
      settings->rate = number;
    } else if (arg == "--interval") {
      settings->interval = static_cast<int>(number);
    } else if (arg == "--market-contracts") {
      settings->marketContracts = static_cast<long>(number);
    } else if (arg == "--per-commodity") {
      settings->perCommodity = static_cast<long>(number);
    } else if (arg == "--flood-rate") {
      settings->floodRate = number;
    } else if (arg == "--unasked-details") {
      settings->unaskedDetails = static_cast<long>(number);
    } else if (arg == "--unasked-history") {
      settings->unaskedHistory = static_cast<long>(number);
    } else if (arg == "--history-bars") {
      settings->historyBars = static_cast<long>(number);
    } else {
      return false;
    }
  }
  return settings->seconds > 0 && settings->contracts > 0 && settings->interval > 0;
}

// `contracts` commodities built on the simulator's first one, each with a
// single main contract, so the program subscribes every one of them.
std::vector<quotesim::CommodityDefinition> Market(int contracts) {
  const quotesim::CommodityDefinition base = quotesim::QuoteSimulator::DefaultCommodities().front();
  std::vector<quotesim::CommodityDefinition> market;
  for (int i = 0; i < contracts; ++i) {
    quotesim::CommodityDefinition commodity = base;
    commodity.index = static_cast<std::uint32_t>(i + 1);
    commodity.commodity_no = "S" + std::to_string(i);
    commodity.commodity_name = base.commodity_name + std::to_string(i);
    commodity.base_price = base.base_price * (1.0 + 0.001 * i);
    commodity.contracts = {quotesim::ContractDefinition{"2501", 1}};
    market.push_back(std::move(commodity));
  }
  return market;
}

// Sends `count` history answers of `bars` one-minute bars that nobody asked
// for, with the request id a real answer would carry, one at a time: each
// is queued once the one before has gone out, so that the bench itself
// holds one answer at a time.
void UnaskedHistory(quotesim::QuoteSimulator& simulator, long count, long bars) {
  const int periods[] = {0, 1, 2, 3, 4, 9};  // the periods with a slot: time-sharing, minutes, day
  const std::vector<std::string> codes = simulator.SubscribedCodes();
  std::vector<quotesim::BarFields> lines(static_cast<std::size_t>(bars));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i] = {1600000000 + 60 * i, 100.0 + i % 7, 100, 99, 107, static_cast<double>(1 + i % 50)};
  }
  std::size_t bytes = 0;
  const auto started = SteadyClock::now();
  for (long i = 0; i < count && !codes.empty(); ++i) {
    const std::size_t period = static_cast<std::size_t>(i) % std::size(periods);
    const std::string& code = codes[static_cast<std::size_t>(i) / std::size(periods) % codes.size()];
    quotesim::Envelope answer;
    answer.method = quotesim::method::kRspHistory;
    answer.req_id = code;
    answer.type_name = "yb.pb.zentrel2.RspReqQryHistoryField";
    answer.payload = quotesim::QuoteSimulator::EncodeHistoryAnswer(code, periods[period], lines);
    bytes = answer.payload.size();
    const std::uint64_t sent = simulator.GetCounters().frames_sent;
    simulator.SendEnvelope(answer);
    for (int wait = 0; wait < kStartWaitSeconds * 100 && simulator.GetCounters().frames_sent == sent;
         ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::printf("soak: %ld unasked history answers of %ld bars (%.1f MiB each) sent in %.1f s\n", count, bars,
              static_cast<double>(bytes) / (1024.0 * 1024.0),
              std::chrono::duration<double>(SteadyClock::now() - started).count());
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ifstream in(from, std::ios::binary);
  std::ofstream out(to, std::ios::binary | std::ios::trunc);
  if (!in || !out) return false;
  out << in.rdbuf();
  out.close();
  return out.good() && chmod(to.c_str(), mode) == 0;
}

// A value in kB from /proc/PID/status ("VmRSS:   123456 kB"); -1 when absent.
long StatusKiB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0)
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

std::string LoadAverage() {
  std::string text = ReadFile("/proc/loadavg");
  const std::size_t cut = text.find(' ', text.find(' ', text.find(' ') + 1) + 1);
  return cut == std::string::npos ? text : text.substr(0, cut);
}

// Starts `argv` in `directory` with `environment`, its output to `output`.
// The arrays are built before the fork: only async-signal-safe calls follow.
pid_t Spawn(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
            const std::string& directory, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    // The stop signals are blocked in this process (see main); the child
    // takes them as usual.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    if (chdir(directory.c_str()) != 0) _exit(127);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(out);
  return pid;
}

// The environment of this process with `overrides` ("NAME=value") replacing
// or adding entries.
std::vector<std::string> Environment(const std::vector<std::string>& overrides) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const std::string& o : overrides)
      replaced = replaced || o.compare(0, name.size() + 1, name + "=") == 0;
    if (!replaced) result.push_back(entry);
  }
  result.insert(result.end(), overrides.begin(), overrides.end());
  return result;
}

// The process named `name` among the children of `parent`; 0 when none.
pid_t ChildNamed(pid_t parent, const std::string& name) {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  pid_t found = 0;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::strtol(entry->d_name, nullptr, 10));
    if (pid <= 0) continue;
    // "PID (comm) state PPID ...": the name may hold blanks, so read from the last ')'.
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    const pid_t ppid = static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name) {
      found = pid;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool Alive(pid_t pid, int* status) { return waitpid(pid, status, WNOHANG) == 0; }

void Stop(pid_t pid) {
  if (pid <= 0) return;
  int status = 0;
  if (!Alive(pid, &status)) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
}

struct Sample {
  int second;
  double rssMiB;
  double anonMiB;
};

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  if (!ParseArguments(argc, argv, &settings)) {
    Usage(argv[0]);
    return 2;
  }
  // SIGINT and SIGTERM end the run early but in order (the children are
  // stopped too): blocked here, before any thread starts, and taken while
  // waiting for the next sample.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  if (settings.work.empty()) {
    char pattern[] = "/tmp/corvina-soak-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("corvina_soak_bench: mkdtemp");
      return 1;
    }
    settings.work = pattern;
  }
  mkdir(settings.work.c_str(), 0755);
  mkdir((settings.work + "/rc").c_str(), 0755);

  quotesim::Options options;
  if (settings.marketContracts > 0) {
    options.commodities = quotesim::QuoteSimulator::LargeMarket(
        static_cast<std::size_t>(settings.marketContracts), static_cast<std::size_t>(settings.perCommodity));
    settings.contracts = static_cast<int>(options.commodities.size());
    const std::string answer = quotesim::QuoteSimulator::EncodeCommodityDetails(options.commodities);
    std::printf("soak: a market of %ld contracts in %zu commodities; its details answer %.1f MB\n",
                settings.marketContracts, options.commodities.size(), answer.size() / 1e6);
  } else {
    options.commodities = Market(settings.contracts);
  }
  options.quote_rate = settings.rate / settings.contracts;
  quotesim::QuoteSimulator simulator(options);
  if (settings.marketContracts > 0) {
    // The answer of a large market is built once, here: a server that took
    // seconds to build it would use up the program's start-up wait itself.
    const std::string details = quotesim::QuoteSimulator::EncodeCommodityDetails(options.commodities);
    simulator.SetAnswerOverride(
        quotesim::method::kReqCommodityDetail, [details](const quotesim::ReceivedRequest& r) {
          quotesim::Envelope answer;
          answer.method = quotesim::method::kRspCommodityDetail;
          answer.req_id = r.req_id;
          answer.type_name = "yb.pb.zentrel2.RspQryCommodityDetailField";
          answer.payload = details;
          return std::vector<quotesim::Frame>{{true, quotesim::QuoteSimulator::EncodeEnvelope(answer)}};
        });
  }
  if (!simulator.Start()) {
    std::fprintf(stderr, "corvina_soak_bench: quote simulator: %s\n", simulator.LastError().c_str());
    return 1;
  }

  const pid_t cloud = Spawn({"/usr/bin/python3", CLOUD_SIMULATOR_SCRIPT, "--port", "0", "--log",
                             settings.work + "/cloud-requests.log"},
                            Environment({}), settings.work, settings.work + "/cloud-simulator.out");
  std::string cloudUrl;
  std::string cloudCa;
  for (int i = 0; i < kStartWaitSeconds * 10 && cloudUrl.empty(); ++i) {
    const std::string out = ReadFile(settings.work + "/cloud-simulator.out");
    const std::string marker = "cloud_simulator listening on ";
    const std::size_t at = out.find(marker);
    const std::size_t lineEnd = at == std::string::npos ? at : out.find('\n', at);
    if (lineEnd != std::string::npos) {
      const std::string line = out.substr(at + marker.size(), lineEnd - at - marker.size());
      const std::size_t ca = line.find(" ca=");
      if (ca != std::string::npos) {
        cloudUrl = line.substr(0, ca);
        cloudCa = line.substr(ca + 4);
      }
    }
    int status = 0;
    if (cloudUrl.empty() && (cloud < 0 || !Alive(cloud, &status))) break;
    if (cloudUrl.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (cloudUrl.empty()) {
    std::fprintf(stderr,
                 "corvina_soak_bench: the cloud simulator did not start; see %s/cloud-simulator.out\n",
                 settings.work.c_str());
    Stop(cloud);
    return 1;
  }

  {
    std::ofstream cfg(settings.work + "/cfg.xml");
    cfg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root>\n  <quote ip=\"127.0.0.1\" port=\""
        << simulator.Port() << "\" username=\"demo\" password=\"demo\"/>\n"
        << "  <banner id=\"soak-app\" key=\"soak-key\" productID=\"1\" channel_name=\"soak\" "
           "reg_class=\"soak\"/>\n"
        << "</root>\n";
  }
  const std::string rc = CORVINA_RC_DIR;
  // A copy of the program keeps its logs (Logs/ beside it) in the working folder.
  if (!CopyFile(rc + "/up.png", settings.work + "/rc/up.png", 0644) ||
      !CopyFile(rc + "/down.png", settings.work + "/rc/down.png", 0644) ||
      !CopyFile(settings.program, settings.work + "/Corvina", 0755)) {
    std::fprintf(stderr, "corvina_soak_bench: cannot fill the working folder %s\n", settings.work.c_str());
    Stop(cloud);
    return 1;
  }

  std::printf(
      "soak: Corvina offscreen, %d contracts, %g quotes/s in all, %d s, a sample every %d s; folder %s\n",
      settings.contracts, settings.rate, settings.seconds, settings.interval, settings.work.c_str());
  std::printf("soak: load average at the start %s\n", LoadAverage().c_str());
  std::fflush(stdout);

  std::vector<std::string> command;
  std::istringstream wrapper(settings.wrapper);
  for (std::string word; wrapper >> word;) command.push_back(word);
  command.push_back(settings.work + "/Corvina");
  const pid_t corvina = Spawn(command,
                              Environment({"QT_QPA_PLATFORM=offscreen", "CORVINA_CLOUD_URL=" + cloudUrl,
                                           "CORVINA_CLOUD_CA_BUNDLE=" + cloudCa}),
                              settings.work, settings.work + "/corvina.out");
  if (corvina < 0) {
    std::fprintf(stderr, "corvina_soak_bench: cannot start Corvina\n");
    Stop(cloud);
    return 1;
  }

  // The time to start: from the launch to the subscription, which the
  // program sends once its start-up has succeeded.
  const auto launched = SteadyClock::now();
  std::atomic<double> startSeconds{-1.0};
  std::atomic<bool> benchDone{false};
  std::thread startWatch([&] {
    while (!benchDone && simulator.ReceivedCount(quotesim::method::kReqSubscribe) == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!benchDone) startSeconds = std::chrono::duration<double>(SteadyClock::now() - launched).count();
  });

  // Under a wrapper the program is the wrapper's child.
  pid_t program = corvina;
  for (int i = 0; !settings.wrapper.empty() && i < kStartWaitSeconds * 10; ++i) {
    program = ChildNamed(corvina, "Corvina");
    if (program != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (program == 0) {
    std::fprintf(stderr, "corvina_soak_bench: Corvina did not start under %s\n", settings.wrapper.c_str());
    benchDone = true;
    startWatch.join();
    Stop(corvina);
    Stop(cloud);
    return 1;
  }

  if (!settings.flood.empty() || settings.unaskedDetails > 0 || settings.unaskedHistory > 0) {
    // The attack starts once the program has subscribed: it is then on its
    // list page with the store filled.
    for (int i = 0; i < kStartWaitSeconds * 10 && simulator.SubscribedCodes().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::printf("soak: subscribed %zu codes; rss before the attack %.1f MiB\n",
                simulator.SubscribedCodes().size(), StatusKiB(program, "VmRSS") / kKiBPerMiB);
    if (settings.unaskedDetails > 0) {
      // About 600 bytes each: three commodities of the simulator's own market.
      std::vector<quotesim::CommodityDefinition> small = quotesim::QuoteSimulator::DefaultCommodities();
      small.resize(std::min<std::size_t>(small.size(), 3));
      std::printf("soak: %ld unasked details answers of %zu bytes\n", settings.unaskedDetails,
                  quotesim::QuoteSimulator::EncodeCommodityDetails(small).size());
      simulator.PushUnaskedDetails(small, static_cast<std::size_t>(settings.unaskedDetails));
    }
    if (settings.unaskedHistory > 0) {
      UnaskedHistory(simulator, settings.unaskedHistory, settings.historyBars);
      std::printf("soak: rss after the answers were sent %.1f MiB\n",
                  StatusKiB(program, "VmRSS") / kKiBPerMiB);
    }
    if (settings.flood == "main") {
      simulator.SetQuoteFlood({simulator.SubscribedCodes().front()}, settings.floodRate);
    } else if (settings.flood == "unknown") {
      std::vector<std::string> unknown;
      for (int i = 0; i < 1000; ++i) unknown.push_back("FO_NOSUCH" + std::to_string(i) + "_2501");
      simulator.SetQuoteFlood(unknown, settings.floodRate);
    }
    std::printf("soak: flood %s at %g quotes/s\n", settings.flood.empty() ? "none" : settings.flood.c_str(),
                settings.floodRate);
  }
  const auto start = SteadyClock::now();
  std::vector<Sample> samples;
  bool ended = false;
  std::uint64_t quotesAtLast = 0;
  for (int next = settings.interval; next <= settings.seconds; next += settings.interval) {
    const auto remaining = start + std::chrono::seconds(next) - SteadyClock::now();
    if (remaining > SteadyClock::duration::zero()) {
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
      timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
      if (sigtimedwait(&stopSignals, nullptr, &wait) > 0) {
        std::printf("soak: stopped by a signal after %d s\n", next - settings.interval);
        ended = true;
        break;
      }
      if (SteadyClock::now() < start + std::chrono::seconds(next)) {  // woken early (EINTR)
        next -= settings.interval;
        continue;
      }
    }
    int status = 0;
    if (!Alive(corvina, &status)) {
      std::printf("soak: Corvina ended after %d s (status %d); see %s/corvina.out\n", next, status,
                  settings.work.c_str());
      ended = true;
      break;
    }
    const long rss = StatusKiB(program, "VmRSS");
    const long anon = StatusKiB(program, "RssAnon");
    const std::uint64_t quotes = simulator.GetCounters().quotes_sent;
    samples.push_back(Sample{next, rss / kKiBPerMiB, anon / kKiBPerMiB});
    std::printf("soak t=%5d s rss=%7.1f MiB anon=%7.1f MiB quotes=%llu (%.0f quotes/s)\n", next,
                rss / kKiBPerMiB, anon / kKiBPerMiB, static_cast<unsigned long long>(quotes),
                static_cast<double>(quotes - quotesAtLast) / settings.interval);
    std::fflush(stdout);
    quotesAtLast = quotes;
  }
  const long peak = StatusKiB(program, "VmHWM");
  benchDone = true;
  startWatch.join();
  if (startSeconds >= 0)
    std::printf("soak: time to start (launch to subscription) %.2f s\n", startSeconds.load());
  // The program subscribes only after a start-up that succeeded.
  std::printf("soak: the program %s\n", simulator.ReceivedCount(quotesim::method::kReqSubscribe) > 0
                                            ? "started (it sent its subscription)"
                                            : "did not start (no subscription was sent)");
  if (samples.size() >= 2) {
    std::printf("soak: rss %.1f MiB at %d s, %.1f MiB at %d s: growth over the whole run %.1f MiB\n",
                samples.front().rssMiB, samples.front().second, samples.back().rssMiB, samples.back().second,
                samples.back().rssMiB - samples.front().rssMiB);
  }
  // The wrapper ends when its program does.
  if (program != corvina) kill(program, SIGTERM);
  Stop(corvina);
  Stop(cloud);
  simulator.Stop();

  if (samples.size() >= 2) {
    // The window: the last ten minutes, or the second half of a shorter run.
    const int windowSeconds = std::min(kLastWindowSeconds, samples.back().second / 2);
    const int from = samples.back().second - windowSeconds;
    const Sample* first = &samples.front();
    for (const Sample& s : samples) {
      if (s.second <= from) first = &s;
    }
    const Sample& last = samples.back();
    std::printf(
        "soak: rss %.1f MiB at %d s, %.1f MiB at %d s: growth over the last %d s %.1f MiB (%.2f MiB per 90 "
        "s)\n",
        first->rssMiB, first->second, last.rssMiB, last.second, last.second - first->second,
        last.rssMiB - first->rssMiB,
        (last.rssMiB - first->rssMiB) * 90.0 / std::max(1, last.second - first->second));
    if (last.second - first->second >= kLastWindowSeconds) {
      std::printf("soak: growth over the last %d s %.1f MiB against a limit of %.1f MiB (ratio %.2f)\n",
                  last.second - first->second, last.rssMiB - first->rssMiB, kGrowthLimitMiB,
                  (last.rssMiB - first->rssMiB) / kGrowthLimitMiB);
    }
    std::printf("soak: anon %.1f MiB at %d s, %.1f MiB at %d s: growth %.1f MiB\n", first->anonMiB,
                first->second, last.anonMiB, last.second, last.anonMiB - first->anonMiB);
  }
  if (peak >= 0) std::printf("soak: peak rss %.1f MiB\n", peak / kKiBPerMiB);
  std::printf("soak: load average at the end %s\n", LoadAverage().c_str());
  return ended ? 1 : 0;
}

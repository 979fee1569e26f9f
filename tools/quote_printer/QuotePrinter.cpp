// quote_printer: a small client of the quote API for the demo. It connects,
// logs in, loads the commodity details, subscribes every main contract and
// prints each quote as it arrives, until SIGINT/SIGTERM, a lost connection,
// or --count quotes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <pthread.h>

#include "ZentrelApi.h"
#include "tools/ToolArguments.h"

namespace {

namespace pb = yb::pb::zentrel2;
// Command-line quote client. main checks the options, blocks SIGINT and SIGTERM, creates the API
// object and registers PrinterSession as its callback receiver. PrinterSession::Run drives
// connect, login, commodity-details query and subscription in that order, waiting after each
// request on a StepResult that the matching callback fills from the API's thread. Run records each
// commodity's decimal places for the quote callback and subscribes each flagged main contract. The
// main thread then sleeps in sigwait until a user signal, the quote limit or a lost connection
// raises SIGINT or SIGTERM.
constexpr int kAnswerTimeoutMs = 5000;
constexpr const char* kRequestId = "printer";
constexpr long long kMaxPort = 65535;
// --count: more quotes than a demo run ever shows.
constexpr long long kMaxCount = 1000000000;

// One start-up step's outcome, handed from a callback to the waiting main thread.
class StepResult {
 public:
  // Records the outcome and wakes the waiter; a second Set before Wait overwrites the first, so
  // only the latest outcome of a step is seen.
  void Set(bool ok, std::string text = std::string()) {
    std::lock_guard<std::mutex> lock(mutex_);
    signaled_ = true;
    ok_ = ok;
    text_ = std::move(text);
    cv_.notify_all();
  }
  // False on time-out; a signal given before the wait is kept.
  bool Wait(bool* ok, std::string* text) {
    std::unique_lock<std::mutex> lock(mutex_);
    const bool got =
        cv_.wait_for(lock, std::chrono::milliseconds(kAnswerTimeoutMs), [this] { return signaled_; });
    if (got) {
      *ok = ok_;
      *text = text_;
    }
    // Cleared after every wait, timed out or not, so the next step starts from an unsignalled
    // state.
    signaled_ = false;
    return got;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signaled_ = false;
  bool ok_ = false;
  std::string text_;
};

// `text` (UTF-8) padded with blanks to `columns` terminal columns; CJK
// characters take two columns.
std::string PadRight(const std::string& text, std::size_t columns) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Only lead bytes count: a lead byte of 0xE0 or above starts a three- or four-byte character
    // and counts two columns, any other one column. For "CU铜" the width is 1 + 1 + 2 = 4, so
    // padding to 10 appends 6 blanks.
    width += c >= 0xE0 ? 2 : 1;
  }
  // Text already at or over the width comes back unchanged, never cut.
  return width >= columns ? text : text + std::string(columns - width, ' ');
}

class PrinterSession : public CZentrelSpi {
 public:
  void OnConnect() override { step_.Set(true); }
  // The main thread may free the session as soon as the step is signalled,
  // so that comes last.
  void OnDisconnect(int reason) override {
    disconnected_ = true;
    std::fprintf(stderr, "quote_printer: connection ended (%d)\n", reason);
    // Wakes the main thread's sigwait, so a lost connection after start-up ends the run;
    // disconnected_ is set first so main then returns status 1.
    pthread_kill(main_thread_, SIGTERM);
    step_.Set(false, "connection ended (" + std::to_string(reason) + ")");
  }
  void OnLoginRsp(const pb::RspLoginField&, const tagRspExParam& p) override {
    step_.Set(p.error_code == 0, Describe(p));
  }
  void OnQryCommodityDetailRsp(const pb::RspQryCommodityDetailField& rsp, const tagRspExParam& p) override {
    if (p.error_code == 0) {
      std::lock_guard<std::mutex> lock(mutex_);
      // Copied only on success; Run reads it under the same lock once the step's wait returns.
      details_.CopyFrom(rsp);
    }
    step_.Set(p.error_code == 0, Describe(p));
  }
  void OnSubscribeRsp(const pb::RspSubscribedField& rsp, const tagRspExParam& p) override {
    for (const auto& code : rsp.succ_list()) std::printf("subscribed %s\n", code.c_str());
    for (const auto& f : rsp.fail_list())
      std::printf("refused    %s: %s\n", f.contract_code().c_str(), f.err_msg().c_str());
    std::fflush(stdout);
    step_.Set(p.error_code == 0, Describe(p));
  }
  void OnRtnQuotation(const pb::QuoteDetailField* q, const tagRspExParam&) override {
    // Quotes keep coming until the main thread has taken the stop signal and
    // closed the session; the count is what the user asked to see.
    if (quote_limit_ > 0 && quotes_ >= quote_limit_) return;
    int digits = 2;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Strips the contract part: "FO_CU_2503" gives "FO_CU", the key Run stores dot sizes under;
      // a commodity not found there prints with 2 decimals.
      const auto key = q->contract_code().substr(0, q->contract_code().rfind('_'));
      auto it = dot_sizes_.find(key);
      if (it != dot_sizes_.end()) digits = it->second;
    }
    // time_flag is in milliseconds: 1500 prints as second 1 with ".500" after it, in local time.
    const std::time_t seconds = static_cast<std::time_t>(q->time_flag() / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char when[16];
    std::strftime(when, sizeof when, "%H:%M:%S", &local);
    std::printf("%s.%03u  %-14s last %12.*f  bid %12.*f x %-4.0f ask %12.*f x %-4.0f vol %.0f\n", when,
                static_cast<unsigned>(q->time_flag() % 1000), q->contract_code().c_str(), digits, q->last(),
                digits, q->bid_price(), q->bid_vol(), digits, q->ask_price(), q->ask_vol(), q->volume());
    std::fflush(stdout);
    // Only the quote that reaches the limit raises SIGTERM, so it is sent once; a limit of 0 never
    // stops the stream.
    if (quote_limit_ > 0 && ++quotes_ == quote_limit_) pthread_kill(main_thread_, SIGTERM);
  }

  // Main thread: the start-up sequence. False with a message on stderr when
  // a step fails.
  bool Run(CZentrelApi* api, const std::string& host, unsigned port, const std::string& user,
           const std::string& password) {
    // Each step sends its request and then waits for the callback's outcome; a request the API
    // refuses, or an answer that fails or times out, ends the sequence at that step.
    if (api->Connect(host.c_str(), port) != 0) return Fail("connect refused");
    if (!Await("connect")) return false;
    pb::ReqLoginField login;
    login.set_user_name(user);
    login.set_password(password);
    login.set_protoc_version("2.2");
    if (api->ReqLogin(&login, kRequestId) != 0 || !Await("login")) return false;
    pb::ReqQryCommodityField query;
    query.set_security_type(pb::FO);
    if (api->ReqQryCommodityDetail(&query, kRequestId) != 0 || !Await("commodity details")) return false;
    pb::ReqSubscribedField subscribe;
    subscribe.set_mode(pb::MODE_SNAP);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (const auto& c : details_.commodity_list()) {
        const std::string key = pb::EnumSecurityType_Name(c.security_type()) + "_" + c.commodity_no();
        // The key matches what OnRtnQuotation derives from a quote's code, and the map is written
        // under mutex_ because that callback reads it under the same lock.
        dot_sizes_[key] = static_cast<int>(c.dot_size());
        std::string main;
        for (const auto& k : c.contract_no_list()) {
          // The first contract flagged 1 is the main one; a commodity without one prints "-" and
          // is not subscribed.
          if (k.flags() == 1) {
            main = k.contract_no();
            break;
          }
        }
        std::printf("%-6s %-6s %s tick %-6g dot %u  main %s\n", c.exchange_no().c_str(),
                    c.commodity_no().c_str(), PadRight(c.commodity_name(), 10).c_str(), c.mini_ticker_size(),
                    c.dot_size(), main.empty() ? "-" : main.c_str());
        // Subscription codes take the wire form key plus contract, e.g. "FO_CU_2503".
        if (!main.empty()) subscribe.add_contract_list(key + "_" + main);
      }
    }
    std::fflush(stdout);
    if (api->ReqSubscribe(&subscribe, kRequestId) != 0 || !Await("subscription")) return false;
    return true;
  }

  void SetQuoteLimit(long limit) { quote_limit_ = limit; }
  bool Disconnected() const { return disconnected_; }

 private:
  static std::string Describe(const tagRspExParam& p) {
    return "error " + std::to_string(p.error_code) + ": " + p.error_message;
  }
  bool Fail(const std::string& text) {
    std::fprintf(stderr, "quote_printer: %s\n", text.c_str());
    return false;
  }
  bool Await(const char* step) {
    bool ok = false;
    std::string text;
    if (!step_.Wait(&ok, &text)) return Fail(std::string(step) + ": no answer in time");
    if (!ok) return Fail(std::string(step) + " failed: " + text);
    return true;
  }

  // Captured at construction, so the session must be built on the thread that calls sigwait;
  // signals aimed here reach that wait.
  const pthread_t main_thread_ = pthread_self();
  StepResult step_;
  std::mutex mutex_;
  pb::RspQryCommodityDetailField details_;
  std::map<std::string, int> dot_sizes_;
  std::atomic<bool> disconnected_{false};
  long quote_limit_ = 0;
  long quotes_ = 0;  // quote worker only
};

void Usage(const char* program, std::FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s --port N [--host ADDRESS] [--user NAME] [--password TEXT] "
               "[--count QUOTES]\n",
               program);
  // The full help goes only to stdout, for --help; errors on stderr get just the one usage line.
  if (out != stdout) return;
  std::fputs(
      "Connects to a quote server, logs in, lists the commodities, subscribes every main contract\n"
      "and prints each quote until SIGINT or SIGTERM, a lost connection, or --count quotes.\n"
      "  --host ADDR   server address (default 127.0.0.1)\n"
      "  --port N      server port, 1 to 65535 (required)\n"
      "  --user NAME, --password TEXT   the account (default demo / demo)\n"
      "  --count N     stop after N quotes, 0 to 1000000000 (default 0: run until stopped)\n"
      "Exit code 0 when stopped, 1 when a step failed or the connection ended, 2 on bad usage.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "127.0.0.1", user = "demo", password = "demo";
  long long port = 0;
  long long count = 0;
  // Every value is read before anything connects: a bad one ends the run
  // with the line that names it and the usage.
  for (int i = 1; i < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(argv[0], stdout);
      return 0;
    }
    if (arg != "--host" && arg != "--port" && arg != "--user" && arg != "--password" && arg != "--count") {
      std::fprintf(stderr, "quote_printer: unknown option \"%s\"\n", tools::ShownValue(argv[i]).c_str());
      Usage(argv[0]);
      return 2;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "quote_printer: %s needs a value\n", arg.c_str());
      Usage(argv[0]);
      return 2;
    }
    const char* value = argv[i + 1];
    bool good = true;
    if (arg == "--host")
      host = value;
    else if (arg == "--port")
      good = tools::ReadWholeNumber("quote_printer", arg, value, 1, kMaxPort, &port);
    else if (arg == "--user")
      user = value;
    else if (arg == "--password")
      password = value;
    else
      good = tools::ReadWholeNumber("quote_printer", arg, value, 0, kMaxCount, &count);
    if (!good) {
      Usage(argv[0]);
      return 2;
    }
  }
  // A port is accepted only within 1 to 65535, so 0 after the loop means --port never appeared.
  if (port == 0) {
    std::fprintf(stderr, "quote_printer: --port is required\n");
    Usage(argv[0]);
    return 2;
  }

  // The stop signals are taken by sigwait on this thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the API object exists, so threads created afterwards from this thread inherit
  // the mask and the signals stay pending until sigwait takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  PrinterSession session;
  session.SetQuoteLimit(static_cast<long>(count));
  CZentrelApi* api = CZentrelApi::CreateApi();
  if (api == nullptr) {
    std::fprintf(stderr, "quote_printer: no API object\n");
    return 1;
  }
  api->RegisterSpi(&session);
  int status = 0;
  if (session.Run(api, host, static_cast<unsigned>(port), user, password)) {
    int signal_number = 0;
    // Returns on Ctrl-C, an outside SIGTERM, the quote limit or a lost connection, which all
    // arrive as SIGINT or SIGTERM.
    sigwait(&stop_signals, &signal_number);
    if (session.Disconnected()) status = 1;
  } else {
    status = 1;
  }
  // The session is still alive here: it is destroyed only when main returns, after the API object
  // is gone.
  CZentrelApi::DeleteApi(api);
  return status;
}

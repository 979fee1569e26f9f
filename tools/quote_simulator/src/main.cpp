// quote_simulator: serves the simulator's market on loopback until SIGINT or
// SIGTERM. Prints the address it listens on as its first line.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "quotesim/QuoteSimulator.h"
#include "tools/ToolArguments.h"

namespace {

// The one-line synopsis is printed every time. The long help is printed only when `out` is stdout,
// which happens for --help. The error paths pass stderr, so they get just the synopsis.
void Usage(const char* program, std::FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s [--port N] [--rate QUOTES_PER_SECOND] [--user NAME] "
               "[--password TEXT] [--seed N] [--host ADDRESS]\n"
               "       [--reject-login TEXT] [--no-subscribe-answers] [--drop-after-login MS]\n",
               program);
  if (out != stdout) return;
  std::fputs(
      "Serves the simulated market (WebSocket, binary protocol frames) until SIGINT or SIGTERM and\n"
      "prints \"quote_simulator listening on ws://HOST:PORT ...\" once it listens.\n"
      "  --port N      port to listen on, 0 to 65535; 0 (default) takes a free one\n"
      "  --host ADDR   address to listen on (default 127.0.0.1)\n"
      "  --rate R      live quotes per second per subscribed contract, 0 to 1000000 (default 10;\n"
      "                0: none)\n"
      "  --user NAME, --password TEXT   the one account it accepts (default demo / demo)\n"
      "  --seed N      seed of the quotes and history bars, a whole number of 0 or more (default 1)\n"
      "Misbehaving on purpose:\n"
      "  --reject-login TEXT     refuse every login with error 1001 and this text (\\r and \\n in it\n"
      "                          stand for CR and LF)\n"
      "  --no-subscribe-answers  never answer a subscription request\n"
      "  --drop-after-login MS   drop each connection, without a close frame, MS milliseconds after\n"
      "                          its login (1 to 3600000)\n",
      out);
}

// The highest TCP port. Port 0 asks the system for a free port, and the port actually bound is
// read back from server.Port() when the address line is printed.
constexpr long long kMaxPort = 65535;
// --rate: far beyond what a client takes; the stream sends a bounded burst
// per tick whatever the rate.
constexpr double kMaxRate = 1000000;
// The largest long long. Every non-negative seed that ReadWholeNumber can hold is accepted, and
// the cast to uint64 at the --seed branch keeps its value.
constexpr long long kMaxSeed = 9223372036854775807LL;
// One hour in milliseconds.
constexpr long long kMaxDropAfterLoginMs = 3600000;

// "\r" and "\n" of a command-line text as CR and LF, "\\" as one backslash.
std::string WithLineBreaks(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next == 'r' || next == 'n' || next == '\\') {
        out += next == 'r' ? '\r' : next == 'n' ? '\n' : '\\';
        // Skips the letter that was just translated, so it is not copied a second time.
        ++i;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  quotesim::Options options;
  std::string rejectLogin;
  bool haveRejectLogin = false;
  bool noSubscribeAnswers = false;
  long long dropAfterLoginMs = 0;
  // Options are read from left to right. Repeating an option with a value overwrites the earlier
  // value. --help returns at once, even when it comes after other options.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(argv[0], stdout);
      return 0;
    }
    if (arg == "--no-subscribe-answers") {
      noSubscribeAnswers = true;
      continue;
    }
    // Every option that takes a value must appear in this list. An unknown option exits with
    // status 2 before any value is consumed.
    if (arg != "--user" && arg != "--password" && arg != "--host" && arg != "--port" && arg != "--rate" &&
        arg != "--seed" && arg != "--reject-login" && arg != "--drop-after-login") {
      std::fprintf(stderr, "quote_simulator: unknown option \"%s\"\n", tools::ShownValue(argv[i]).c_str());
      Usage(argv[0]);
      return 2;
    }
    // An option that needs a value but is the last argument is also a usage error.
    if (i + 1 >= argc) {
      std::fprintf(stderr, "quote_simulator: %s needs a value\n", arg.c_str());
      Usage(argv[0]);
      return 2;
    }
    // The next argument is always taken as the value, even when it looks like an option. For
    // example, --user --port sets the user to "--port".
    const char* value = argv[++i];
    long long whole = 0;
    bool good = true;
    if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port") {
      // Bounded to 0..65535, so the cast to uint16 on the next line cannot truncate.
      good = tools::ReadWholeNumber("quote_simulator", arg, value, 0, kMaxPort, &whole);
      options.port = static_cast<std::uint16_t>(whole);
    } else if (arg == "--reject-login") {
      rejectLogin = WithLineBreaks(value);
      haveRejectLogin = true;
    } else if (arg == "--drop-after-login") {
      good =
          tools::ReadWholeNumber("quote_simulator", arg, value, 1, kMaxDropAfterLoginMs, &dropAfterLoginMs);
    } else if (arg == "--rate") {
      // The rate must lie between 0 and kMaxRate. A rate of 0 means no live quotes at all.
      good = tools::ReadDecimalNumber("quote_simulator", arg, value, 0, kMaxRate, false, &options.quote_rate);
    } else {
      good = tools::ReadWholeNumber("quote_simulator", arg, value, 0, kMaxSeed, &whole);
      options.seed = static_cast<std::uint64_t>(whole);
    }
    // A bad value has already been reported by the Read helper, so only the synopsis is added
    // here.
    if (!good) {
      Usage(argv[0]);
      return 2;
    }
  }

  // Block the stop signals before any thread starts, so only sigwait sees them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  quotesim::QuoteSimulator server(options);
  // The error code given for every refused login is kBadCredentials.
  if (haveRejectLogin) server.SetRejectLogin(quotesim::error::kBadCredentials, rejectLogin);
  if (noSubscribeAnswers) server.SetNoAnswer(quotesim::method::kReqSubscribe);
  // --drop-after-login requires at least 1, so 0 can only mean the option was not given.
  if (dropAfterLoginMs > 0) server.SetDropAfterLogin(std::chrono::milliseconds(dropAfterLoginMs));
  // A failure to start exits with status 1, which keeps it apart from the usage errors that exit
  // with status 2.
  if (!server.Start()) {
    std::fprintf(stderr, "quote_simulator: %s\n", server.LastError().c_str());
    return 1;
  }
  std::printf("quote_simulator listening on ws://%s:%u (rate %g/s per contract, seed %llu)\n",
              options.host.c_str(), static_cast<unsigned>(server.Port()), options.quote_rate,
              static_cast<unsigned long long>(options.seed));
  // When stdout is not a terminal it is fully buffered. Flushing here lets a parent process that
  // reads a pipe see the address line as soon as the server listens.
  std::fflush(stdout);

  int signal_number = 0;
  // The stop signals are blocked, so one that arrives early stays pending and sigwait returns it.
  // The number of the signal that ended the wait is printed afterwards.
  sigwait(&stop_signals, &signal_number);
  // The counters are read while the server is still running, before Stop.
  const quotesim::Counters c = server.GetCounters();
  server.Stop();
  std::printf("quote_simulator: stopped by signal %d (%llu connections, %llu frames in, %llu out)\n",
              signal_number, static_cast<unsigned long long>(c.connections_accepted),
              static_cast<unsigned long long>(c.frames_received),
              static_cast<unsigned long long>(c.frames_sent));
  return 0;
}

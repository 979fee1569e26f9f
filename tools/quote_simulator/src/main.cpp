// quote_simulator: serves the simulator's market on loopback until SIGINT or
// SIGTERM. Prints the address it listens on as its first line.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pthread.h>

#include "quotesim/QuoteSimulator.h"

namespace {

void Usage(const char* program, std::FILE* out = stderr) {
  std::fprintf(out,
               "usage: %s [--port N] [--rate QUOTES_PER_SECOND] [--user NAME] "
               "[--password TEXT] [--seed N] [--host ADDRESS]\n",
               program);
  if (out != stdout) return;
  std::fputs(
      "Serves the simulated market (WebSocket, binary protocol frames) until SIGINT or SIGTERM and\n"
      "prints \"quote_simulator listening on ws://HOST:PORT ...\" once it listens.\n"
      "  --port N      port to listen on; 0 (default) takes a free one\n"
      "  --host ADDR   address to listen on (default 127.0.0.1)\n"
      "  --rate R      live quotes per second per subscribed contract (default 10; 0: none)\n"
      "  --user NAME, --password TEXT   the one account it accepts (default demo / demo)\n"
      "  --seed N      seed of the quotes and history bars (default 1)\n",
      out);
}

bool ParseNumber(const char* text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text, &end);
  return end != text && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  quotesim::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      Usage(argv[0], stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      Usage(argv[0]);
      return 2;
    }
    const char* value = argv[++i];
    double number = 0;
    if (arg == "--user") {
      options.user = value;
    } else if (arg == "--password") {
      options.password = value;
    } else if (arg == "--host") {
      options.host = value;
    } else if (arg == "--port" && ParseNumber(value, &number) && number >= 0 && number <= 65535) {
      options.port = static_cast<std::uint16_t>(number);
    } else if (arg == "--rate" && ParseNumber(value, &number) && number >= 0) {
      options.quote_rate = number;
    } else if (arg == "--seed" && ParseNumber(value, &number) && number >= 0) {
      options.seed = static_cast<std::uint64_t>(number);
    } else {
      std::fprintf(stderr, "quote_simulator: bad option %s %s\n", arg.c_str(), value);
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
  if (!server.Start()) {
    std::fprintf(stderr, "quote_simulator: %s\n", server.LastError().c_str());
    return 1;
  }
  std::printf("quote_simulator listening on ws://%s:%u (rate %g/s per contract, seed %llu)\n",
              options.host.c_str(), static_cast<unsigned>(server.Port()), options.quote_rate,
              static_cast<unsigned long long>(options.seed));
  std::fflush(stdout);

  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  const quotesim::Counters c = server.GetCounters();
  server.Stop();
  std::printf("quote_simulator: stopped by signal %d (%llu connections, %llu frames in, %llu out)\n",
              signal_number, static_cast<unsigned long long>(c.connections_accepted),
              static_cast<unsigned long long>(c.frames_received),
              static_cast<unsigned long long>(c.frames_sent));
  return 0;
}

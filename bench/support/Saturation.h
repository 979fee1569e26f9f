// Saturation figures of the quote benchmarks and the two references each
// is printed beside, measured in the same run:
//
// - the decode-only rate: the same payloads parsed in a tight loop into an
//   envelope and a quote that are kept from frame to frame, as the quote API
//   library's I/O thread keeps its envelope and its batch arenas;
// - a bare WebSocket client (ReferenceClient) that only receives and decodes
//   the same frames written by the same plain-socket peer.
//
// Each saturation run also gives the CPU time per quote of the receiving
// side: the process's CPU time over the run minus that of the sending (this)
// thread, so that a rate reached by burning a second core shows.
//
// Header only: the including target carries its own schema code and the
// plain-socket peer of the quote API's tests.
#pragma once

#include <time.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/Cores.h"
#include "support/RawWebSocketServer.h"
#include "support/ReferenceClient.h"
#include "yb.pb.zentrel2.pb.h"

namespace bench {

constexpr auto kSaturationLimit = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::microseconds(200);

struct Blast {
  double rate = 0;           // quotes/s; 0 on failure
  double cpuNsPerQuote = 0;  // CPU time of every thread but the sender's
};

inline double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Writes `stream` (`framesPerStream` frames) again and again until `quotes`
// frames went out, and returns the rate at which `seen` counted them all,
// timed from the first write, with the CPU time the rest of the process
// spent meanwhile. `quotes` is a multiple of `framesPerStream`.
inline Blast BlastRun(RawWebSocketServer& server, const std::string& stream, std::size_t framesPerStream,
                      std::size_t quotes, const std::function<uint64_t()>& seen) {
  using Clock = std::chrono::steady_clock;
  OnCore sender(kSenderCore);
  const uint64_t before = seen();
  const double process0 = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
  const double own0 = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < quotes; sent += framesPerStream) {
    if (!server.Send(stream)) return {};
  }
  // Polled with short sleeps: a spinning poller would take a core from the
  // threads being measured.
  const auto until = Clock::now() + kSaturationLimit;
  while (seen() - before < quotes) {
    if (Clock::now() > until) return {};
    std::this_thread::sleep_for(kPollInterval);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu =
      (CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - process0) - (CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - own0);
  return {static_cast<double>(quotes) / seconds, cpu * 1e9 / static_cast<double>(quotes)};
}

inline double BlastRate(RawWebSocketServer& server, const std::string& stream, std::size_t framesPerStream,
                        std::size_t quotes, const std::function<uint64_t()>& seen) {
  return BlastRun(server, stream, framesPerStream, quotes, seen).rate;
}

// Quotes per second of parsing and unpacking `quotes` payloads round robin,
// with the messages reused.
inline double DecodeOnlyRate(const std::vector<std::string>& payloads, std::size_t quotes, int core = -1) {
  using Clock = std::chrono::steady_clock;
  OnCore pinned(core);
  yb::pb::zentrel2::YbBaseMessage_Rsp envelope;
  yb::pb::zentrel2::QuoteDetailField quote;
  uint64_t decoded = 0;
  const auto start = Clock::now();
  for (std::size_t i = 0; i < quotes; ++i) {
    if (envelope.ParseFromString(payloads[i % payloads.size()]) && envelope.data().UnpackTo(&quote)) {
      decoded += quote.time_flag() != 0;
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return decoded == quotes ? static_cast<double>(quotes) / seconds : 0;
}

// Quotes per second that a bare WebSocket client receives and decodes from
// a plain-socket peer writing `stream` as fast as it can, and its CPU time
// per quote; a zero rate on failure.
// `pinned`: its reading thread runs on kReaderCore, as the library's does
// when the caller pins that too.
inline Blast BareClientRun(const std::string& stream, std::size_t framesPerStream, std::size_t quotes,
                           bool pinned = true) {
  RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
  ReferenceClient client;
  bool connected = false;
  {
    OnCore reader(pinned ? kReaderCore : -1);
    connected = client.Connect(server.Port());
  }
  if (!connected) return {};
  return BlastRun(server, stream, framesPerStream, quotes,
                  [&client] { return client.count.load(std::memory_order_acquire); });
}

inline double BareClientRate(const std::string& stream, std::size_t framesPerStream, std::size_t quotes) {
  return BareClientRun(stream, framesPerStream, quotes).rate;
}

}  // namespace bench

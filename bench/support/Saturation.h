// Saturation figures of the quote benchmarks and the two references each
// is printed beside, measured in the same run:
//
// - the decode-only rate: the same payloads parsed in a tight loop into an
//   envelope and a quote that are kept from frame to frame, as the quote API
//   library's I/O thread keeps its envelope and its batch arenas;
// - a bare WebSocket client (ReferenceClient) that only receives and decodes
//   the same frames written by the same plain-socket peer.
//
// Header only: the including target carries its own schema code and the
// plain-socket peer of the quote API's tests.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "support/RawWebSocketServer.h"
#include "support/ReferenceClient.h"
#include "yb.pb.zentrel2.pb.h"

namespace bench {

constexpr auto kSaturationLimit = std::chrono::seconds(120);
constexpr auto kPollInterval = std::chrono::microseconds(200);

// Writes `stream` (`framesPerStream` frames) again and again until `quotes`
// frames went out, and returns the rate at which `seen` counted them all,
// timed from the first write; 0 on failure. `quotes` is a multiple of
// `framesPerStream`.
inline double BlastRate(RawWebSocketServer& server, const std::string& stream, std::size_t framesPerStream,
                        std::size_t quotes, const std::function<uint64_t()>& seen) {
  using Clock = std::chrono::steady_clock;
  const uint64_t before = seen();
  const auto start = Clock::now();
  for (std::size_t sent = 0; sent < quotes; sent += framesPerStream) {
    if (!server.Send(stream)) return 0;
  }
  // Polled with short sleeps: a spinning poller would take a core from the
  // threads being measured.
  const auto until = Clock::now() + kSaturationLimit;
  while (seen() - before < quotes) {
    if (Clock::now() > until) return 0;
    std::this_thread::sleep_for(kPollInterval);
  }
  return static_cast<double>(quotes) / std::chrono::duration<double>(Clock::now() - start).count();
}

// Quotes per second of parsing and unpacking `quotes` payloads round robin,
// with the messages reused.
inline double DecodeOnlyRate(const std::vector<std::string>& payloads, std::size_t quotes) {
  using Clock = std::chrono::steady_clock;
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
// a plain-socket peer writing `stream` as fast as it can; 0 on failure.
inline double BareClientRate(const std::string& stream, std::size_t framesPerStream, std::size_t quotes) {
  RawWebSocketServer server(RawWebSocketServer::Handshake::kAccept);
  ReferenceClient client;
  if (!client.Connect(server.Port())) return 0;
  return BlastRate(server, stream, framesPerStream, quotes,
                   [&client] { return client.count.load(std::memory_order_acquire); });
}

}  // namespace bench

// References for the quote benchmarks, measured in the same run as the
// library: a bare WebSocket client (the same WebSocket library and schema)
// that only receives and decodes each quote push, reusing its messages as
// the quote API library does, optionally followed by a plain blocking
// hand-off (mutex, condition variable, one wake-up per quote) to a worker
// thread. Header only: the including target carries its own schema code.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "yb.pb.zentrel2.pb.h"

namespace bench {

// One consumer thread fed through a mutex and a condition variable; the
// producer wakes it for every item.
template <typename Item>
class BlockingStage {
 public:
  explicit BlockingStage(std::function<void(Item&)> sink)
      : m_sink(std::move(sink)), m_worker([this] { Run(); }) {}
  ~BlockingStage() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
    }
    m_wake.notify_one();
    m_worker.join();
  }
  void Push(const Item& item) {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_items.push_back(item);
    }
    m_wake.notify_one();
  }

 private:
  void Run() {
    for (;;) {
      Item item;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_wake.wait(lock, [this] { return m_stop || !m_items.empty(); });
        if (m_stop) return;
        item = std::move(m_items.front());
        m_items.pop_front();
      }
      m_sink(item);
    }
  }

  std::function<void(Item&)> m_sink;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::deque<Item> m_items;
  bool m_stop = false;
  std::thread m_worker;
};

class ReferenceClient {
 public:
  using Quote = yb::pb::zentrel2::QuoteDetailField;
  // `handOff` null: decode only, count on the I/O thread. Otherwise each
  // decoded quote is passed to it on the I/O thread.
  explicit ReferenceClient(std::function<void(const Quote&)> handOff = nullptr)
      : m_handOff(std::move(handOff)) {
    m_client.clear_access_channels(websocketpp::log::alevel::all);
    m_client.clear_error_channels(websocketpp::log::elevel::all);
    m_client.init_asio();
    m_client.set_open_handler([this](websocketpp::connection_hdl) { m_open = true; });
    m_client.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr message) {
      if (!m_envelope.ParseFromString(message->get_payload())) return;
      m_envelope.data().UnpackTo(&m_quote);
      if (m_handOff) {
        m_handOff(m_quote);
      } else {
        count.fetch_add(1, std::memory_order_release);
      }
    });
  }
  ~ReferenceClient() {
    m_client.stop();
    if (m_io.joinable()) m_io.join();
  }

  bool Connect(uint16_t port) {
    websocketpp::lib::error_code ec;
    Client::connection_ptr connection = m_client.get_connection("ws://127.0.0.1:" + std::to_string(port), ec);
    if (ec) return false;
    m_client.connect(connection);
    m_io = std::thread([this] { m_client.run(); });
    for (int i = 0; i < 5000 && !m_open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m_open;
  }

  std::atomic<uint64_t> count{0};  // decoded quotes (decode-only mode)

 private:
  using Client = websocketpp::client<websocketpp::config::asio_client>;
  std::function<void(const Quote&)> m_handOff;
  Client m_client;
  std::thread m_io;
  std::atomic<bool> m_open{false};
  yb::pb::zentrel2::YbBaseMessage_Rsp m_envelope;
  Quote m_quote;
};

}  // namespace bench

// A plain WebSocket client for the simulator's own tests: sends request
// envelopes built with the test's own schema copy and collects every frame
// the server sends. Every wait is bounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "yb.pb.zentrel2.pb.h"

namespace simtest {

namespace pb = yb::pb::zentrel2;
using namespace std::chrono_literals;

// The waits' default bound: long enough for a sanitizer run on a busy
// machine, and still a failure rather than a hang.
constexpr std::chrono::milliseconds kEventWait = 15000ms;

struct ReceivedFrame {
  bool binary = true;
  std::string bytes;
  bool parsed = false;
  pb::YbBaseMessage_Rsp rsp;
};

class SimTestClient {
 public:
  using Client = websocketpp::client<websocketpp::config::asio_client>;

  SimTestClient() {
    client_.clear_access_channels(websocketpp::log::alevel::all);
    client_.clear_error_channels(websocketpp::log::elevel::all);
    client_.init_asio();
    client_.set_open_handler([this](websocketpp::connection_hdl) { Mark(&opened_); });
    client_.set_fail_handler([this](websocketpp::connection_hdl) { Mark(&failed_); });
    client_.set_close_handler([this](websocketpp::connection_hdl h) {
      std::lock_guard<std::mutex> lock(mutex_);
      auto con = client_.get_con_from_hdl(h);
      remote_close_code_ = con->get_remote_close_code();
      closed_ = true;
      cv_.notify_all();
    });
    client_.set_message_handler([this](websocketpp::connection_hdl, Client::message_ptr m) {
      ReceivedFrame f;
      f.binary = m->get_opcode() == websocketpp::frame::opcode::binary;
      f.bytes = m->get_payload();
      if (f.binary) f.parsed = f.rsp.ParseFromString(f.bytes);
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(f));
      cv_.notify_all();
    });
  }

  ~SimTestClient() {
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Starts the connection; true when it opened within the time-out.
  bool Connect(const std::string& url, std::chrono::milliseconds timeout = kEventWait) {
    websocketpp::lib::error_code ec;
    auto con = client_.get_connection(url, ec);
    if (ec) return false;
    hdl_ = con->get_handle();
    client_.connect(con);
    thread_ = std::thread([this] { client_.run(); });
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, timeout, [this] { return opened_ || failed_; });
    return opened_;
  }

  bool Failed(std::chrono::milliseconds timeout = kEventWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [this] { return failed_; });
  }

  bool Send(int method, const std::string& req_id, const google::protobuf::Message* data) {
    pb::YbBaseMessage m;
    m.set_method(static_cast<pb::EnumMethods>(method));
    m.set_req_id(req_id);
    if (data != nullptr) m.mutable_data()->PackFrom(*data);
    return RunOnIo([this, bytes = m.SerializeAsString()] {
      websocketpp::lib::error_code ec;
      client_.send(hdl_, bytes, websocketpp::frame::opcode::binary, ec);
      return !ec;
    });
  }

  // Ends the connection with a close frame.
  void Close(int code) {
    RunOnIo([this, code] {
      websocketpp::lib::error_code ec;
      client_.close(hdl_, static_cast<websocketpp::close::status::value>(code), "", ec);
      return !ec;
    });
  }

  // The first answer or push with `method` after `skip` of them.
  bool WaitFor(int method, pb::YbBaseMessage_Rsp* out, std::chrono::milliseconds timeout = kEventWait,
               std::size_t skip = 0) {
    std::unique_lock<std::mutex> lock(mutex_);
    const pb::YbBaseMessage_Rsp* found = nullptr;
    cv_.wait_for(lock, timeout, [&] {
      std::size_t seen = 0;
      for (const auto& f : frames_) {
        if (f.parsed && f.rsp.method() == method && seen++ == skip) {
          found = &f.rsp;
          return true;
        }
      }
      return false;
    });
    if (found == nullptr) return false;
    if (out != nullptr) out->CopyFrom(*found);
    return true;
  }

  std::size_t Count(int method) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t n = 0;
    for (const auto& f : frames_)
      if (f.parsed && f.rsp.method() == method) ++n;
    return n;
  }

  bool WaitForFrames(std::size_t count, std::chrono::milliseconds timeout = kEventWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return frames_.size() >= count; });
  }

  std::vector<ReceivedFrame> Frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

  void ClearFrames() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
  }

  // True when the connection ended within the time-out; `close_code` is the
  // server's close code (1006 "abnormal" when no close frame came).
  bool WaitClosed(int* close_code, std::chrono::milliseconds timeout = kEventWait) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!cv_.wait_for(lock, timeout, [this] { return closed_; })) return false;
    if (close_code != nullptr) *close_code = remote_close_code_;
    return true;
  }

 private:
  // Runs `task` on the I/O thread and returns its result, false when the
  // event loop has ended or does not get to it within the time-out:
  // websocketpp writes a connection's state there without the lock that
  // send and close read it under, so only that thread touches it.
  bool RunOnIo(std::function<bool()> task, std::chrono::milliseconds timeout = kEventWait) {
    auto& io = client_.get_io_service();
    if (io.stopped()) return false;
    auto result = std::make_shared<std::promise<bool>>();
    std::future<bool> done = result->get_future();
    boost::asio::post(io, [task = std::move(task), result] { result->set_value(task()); });
    return done.wait_for(timeout) == std::future_status::ready && done.get();
  }

  void Mark(bool* flag) {
    std::lock_guard<std::mutex> lock(mutex_);
    *flag = true;
    cv_.notify_all();
  }

  Client client_;
  websocketpp::connection_hdl hdl_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool opened_ = false;
  bool failed_ = false;
  bool closed_ = false;
  int remote_close_code_ = 0;
  std::vector<ReceivedFrame> frames_;
};

}  // namespace simtest

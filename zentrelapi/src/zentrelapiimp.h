// The library's implementation of CZentrelApi: one WebSocket client
// connection to one quote server.
#ifndef ZENTRELAPI_ZENTRELAPIIMP_H
#define ZENTRELAPI_ZENTRELAPIIMP_H

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <websocketpp/client.hpp>
#include <websocketpp/config/asio_no_tls_client.hpp>

#include "FrameHandler.h"
#include "QuoteDelivery.h"
#include "ZentrelApi.h"
#include "wyncote/LogThrottle.h"

namespace zentrelapi {

// Results besides 0, -1 (address refused), -2 (not connected) and -3 (no
// host or request id).
constexpr int kResultRepeatedConnect = -4;  // Connect after an earlier one got past the host test
constexpr int kResultFrameRefused = -5;     // the connection did not take the frame

// Client settings. The user agent is the one the quote servers have always
// seen from this library.
constexpr const char* kUserAgent = "WebSocket++/0.7.0";
constexpr long kHandshakeTimeoutMs = 5000;
constexpr size_t kMaxMessageBytes = 32000000;

// Threads: the I/O thread (from a successful Connect until the connection
// has ended) runs the WebSocket client and every callback but OnRtnQuotation
// (quote worker) and OnDisconnect(-1) (a failure-notification thread that
// this object owns and joins on destruction). Only the I/O thread touches
// the connection: requests from other threads are queued to it.
class CZentrelApiImp final : public CZentrelApi {
 public:
  using Client = websocketpp::client<websocketpp::config::asio_client>;

  CZentrelApiImp();
  ~CZentrelApiImp() override;

  int Connect(const char* host, unsigned int port) override;
  void RegisterSpi(CZentrelSpi* spi) override;
  int ReqLogin(const yb::pb::zentrel2::ReqLoginField* req, const char* req_id) override;
  int ReqLogout(const char* req_id) override;
  int ReqQryCommodity(const yb::pb::zentrel2::ReqQryCommodityField* req, const char* req_id) override;
  int ReqQryCommodityDetail(const yb::pb::zentrel2::ReqQryCommodityField* req, const char* req_id) override;
  int ReqQryHistory(const yb::pb::zentrel2::ReqQryHistoryField* req, const char* req_id) override;
  int ReqQryMoneyFlow(const yb::pb::zentrel2::ReqHisMoneyFlowField* req, const char* req_id) override;
  int ReqSubscribe(const yb::pb::zentrel2::ReqSubscribedField* req, const char* req_id) override;
  int ReqUnSubscribe(const yb::pb::zentrel2::ReqUnSubscribedField* req, const char* req_id) override;
  int ReqHeartBeat(const yb::pb::zentrel2::HeartBeatField* req, const char* req_id) override;

  // Runs `task` on the I/O thread, inside the event loop; an exception it
  // throws ends the loop as any escaping exception does (tests use this to
  // reach the last-resort handler). Only after Connect returned 0.
  void PostToIoThread(std::function<void()> task);

 private:
  // I/O thread: more input waits in the connection's socket.
  bool InputWaiting();
  // I/O thread: has the quotes still staged flushed after kLateFlushDelay,
  // unless that is already arranged.
  void ScheduleLateFlush();
  // Any thread. On the I/O thread the frame goes to the connection at
  // once and the result is the connection's; on any other thread it is
  // queued for the I/O thread, and 0 means it was queued while the
  // connection was open (a frame the connection then refuses is logged).
  int SendRequest(const google::protobuf::Message* message, const char* req_id,
                  yb::pb::zentrel2::EnumMethods method);
  // I/O thread: hands `frame` to the connection; false when the connection
  // refuses it (the first refusal is logged).
  bool SendOnIoThread(const std::string& frame);
  int StartConnection(const char* host, unsigned int port);
  void RunIoThread();
  // I/O thread, after an exception has left the event loop: drops the
  // connection and reports it as closed (OnDisconnect(-2)) or, before it
  // opened, as failed (OnDisconnect(-1)).
  void EndAfterEscapedException();
  void StartFailureNotice(CZentrelSpi* spi);
  void HandleOpen(websocketpp::connection_hdl hdl);
  void HandleMessage(const websocketpp::connection_hdl& hdl, const Client::message_ptr& message);
  void HandleClose(websocketpp::connection_hdl hdl);
  void HandleFail(websocketpp::connection_hdl hdl);

  std::string m_address;
  std::atomic<bool> m_connected{false};
  // Set by the first Connect that passed the host test.
  std::atomic<bool> m_connectTried{false};
  // Held while Connect starts the I/O thread. A failed attempt may reach a
  // DeleteApi (from OnDisconnect(-1)) before Connect has returned; the
  // destructor takes it first, so it sees the thread it has to join.
  std::mutex m_startMutex;
  bool m_ioStarted = false;
  Client m_client;
  // I/O thread only: flushes quotes held back for a read that brought none.
  std::unique_ptr<boost::asio::steady_timer> m_lateFlush;
  bool m_lateFlushArmed = false;
  std::atomic<CZentrelSpi*> m_spi{nullptr};
  // Written once on the I/O thread before m_connected is set; read only
  // there.
  websocketpp::connection_hdl m_hdl;
  // The one connection, from Connect on; its socket is closed when an
  // exception ends the I/O thread.
  Client::connection_ptr m_connection;
  // I/O thread only: a refused request has been logged.
  bool m_refusalLogged = false;
  // The server decides how often a frame is dropped or a callback throws:
  // one throttle per kind of such line. An object makes one connection, so
  // each connection starts with fresh ones.
  LogThrottle m_notBinaryLog;
  LogThrottle m_parseFailedLog;
  LogThrottle m_unknownMethodLog;
  LogThrottle m_callbackFailedLog;
  QuoteDelivery m_quotes;
  FrameHandler m_frames;
  std::thread m_ioThread;
  // Started on the I/O thread by a failed attempt; joined by the destructor
  // after the I/O thread, so nothing of this object runs after DeleteApi.
  std::thread m_failThread;
};

}  // namespace zentrelapi

#endif  // ZENTRELAPI_ZENTRELAPIIMP_H

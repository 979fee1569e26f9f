#include "zentrelapiimp.h"

#include <sys/ioctl.h>

#include <exception>
#include <new>

#include "RequestEnvelope.h"
#include "wyncote/CallbackGuard.h"
#include "wyncote/Logger.h"

namespace zentrelapi {

namespace pb = yb::pb::zentrel2;

namespace {

// websocketpp decides the byte order of 64-bit frame lengths at its first
// call and keeps it in an unguarded function-local static, so two I/O
// threads sending their first long frames at once race on it. Deciding it
// while the library loads, before any thread of it exists, leaves every
// later call only reading it.
[[maybe_unused]] const uint64_t kByteOrderDecidedAtLoad = websocketpp::lib::net::_htonll(1);

// How long quotes held back for the next read wait at most when it brings
// none (the rest of a long answer, say, or nothing more).
constexpr auto kLateFlushDelay = std::chrono::milliseconds(1);

// The host as the URI takes it: an IPv6 literal ("::1") goes in brackets,
// or its colons would be read as the start of the port. A host given in
// brackets already is taken as it is.
std::string UriHost(const std::string& host) {
  if (host.find(':') != std::string::npos && host.front() != '[') {
    return "[" + host + "]";
  }
  return host;
}

constexpr const char kCallbackFailedPrefix[] = "ZentrelApi:回调函数异常：";
constexpr const char kCallbackFailedText[] = "ZentrelApi:回调函数异常";

}  // namespace

CZentrelApiImp::CZentrelApiImp() : m_quotes(m_spi), m_frames(m_spi, m_quotes) {}

CZentrelApiImp::~CZentrelApiImp() {
  { std::lock_guard<std::mutex> starting(m_startMutex); }
  if (m_ioStarted) {
    if (!m_client.stopped()) {
      m_client.stop();
    }
    if (m_ioThread.joinable()) {
      m_ioThread.join();
    }
    m_connected.store(false);
  }
  if (m_failThread.joinable()) {
    // DeleteApi may be called from inside OnDisconnect(-1): that thread
    // cannot wait for itself, and touches nothing of this object after
    // the callback returns.
    if (m_failThread.get_id() == std::this_thread::get_id()) {
      m_failThread.detach();
    } else {
      m_failThread.join();
    }
  }
  m_quotes.Stop();
  m_hdl.reset();
  m_connection.reset();
}

int CZentrelApiImp::Connect(const char* host, unsigned int port) {
  if (host == nullptr) {
    return -3;
  }
  if (m_connectTried.exchange(true)) {
    return kResultRepeatedConnect;
  }
  try {
    return StartConnection(host, port);
  } catch (...) {
    return kResultRepeatedConnect;
  }
}

int CZentrelApiImp::StartConnection(const char* host, unsigned int port) {
  m_address = "ws://" + UriHost(host) + ":" + std::to_string(port);

  m_client.clear_access_channels(websocketpp::log::alevel::all);
  m_client.clear_error_channels(websocketpp::log::elevel::all);
  m_client.set_user_agent(kUserAgent);
  m_client.set_open_handshake_timeout(kHandshakeTimeoutMs);
  m_client.set_close_handshake_timeout(kHandshakeTimeoutMs);
  m_client.set_max_message_size(kMaxMessageBytes);
  m_client.init_asio();
  // Quotes of one read are queued together once the read is handled.
  m_lateFlush = std::make_unique<boost::asio::steady_timer>(m_client.get_io_service());
  m_quotes.SetFlushHooks(
      {[this] { boost::asio::post(m_client.get_io_service(), [this] { m_quotes.ScheduledFlush(); }); },
       [this] { return InputWaiting(); }, [this] { ScheduleLateFlush(); }});

  using websocketpp::lib::placeholders::_1;
  using websocketpp::lib::placeholders::_2;
  m_client.set_message_handler(websocketpp::lib::bind(&CZentrelApiImp::HandleMessage, this, _1, _2));
  m_client.set_open_handler(websocketpp::lib::bind(&CZentrelApiImp::HandleOpen, this, _1));
  m_client.set_close_handler(websocketpp::lib::bind(&CZentrelApiImp::HandleClose, this, _1));
  m_client.set_fail_handler(websocketpp::lib::bind(&CZentrelApiImp::HandleFail, this, _1));

  websocketpp::lib::error_code ec;
  Client::connection_ptr connection = m_client.get_connection(m_address, ec);
  if (ec || !connection) {
    WRITE_LOG(LOG_LEVEL_INFO, "ZentrelApi:WebSocket创建连接失败: %s", ec.message().c_str());
    return -1;
  }
  m_connection = connection;
  m_client.connect(connection);
  std::lock_guard<std::mutex> starting(m_startMutex);
  m_ioThread = std::thread(&CZentrelApiImp::RunIoThread, this);
  m_ioStarted = true;
  return 0;
}

void CZentrelApiImp::RegisterSpi(CZentrelSpi* spi) { m_spi.store(spi, std::memory_order_release); }

void CZentrelApiImp::RunIoThread() {
  try {
    m_client.run();
    WRITE_LOG(LOG_LEVEL_INFO, "%s", "websocket库IO线程结束");
    return;
  } catch (const std::exception& e) {
    WRITE_LOG(LOG_LEVEL_INFO, "Websocket连接线程异常：%s", e.what());
  } catch (...) {
    WRITE_LOG(LOG_LEVEL_INFO, "%s", "Websocket连接线程异常：");
  }
  EndAfterEscapedException();
}

void CZentrelApiImp::EndAfterEscapedException() {
  // Nobody serves the connection any more: requests must fail, the peer
  // must see it go, and the caller must hear of it, or it would wait
  // forever on a connection that looks alive.
  const bool wasOpen = m_connected.exchange(false);
  try {
    if (!m_client.stopped()) {
      m_client.stop();
    }
    if (m_connection) {
      boost::system::error_code ignored;
      m_connection->get_raw_socket().close(ignored);
    }
  } catch (const std::exception& e) {
    WRITE_LOG(LOG_LEVEL_ERROR, "ZentrelApi:WebSocket连接关闭失败: %s", e.what());
  }
  WRITE_LOG(LOG_LEVEL_INFO, "%s", wasOpen ? "ZentrelApi:WebSocket连接断开" : "ZentrelApi:WebSocket连接失败");
  CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire);
  if (spi == nullptr) {
    return;
  }
  if (wasOpen) {
    GUARD_CALLBACK([spi] { spi->OnDisconnect(-2); }, kCallbackFailedPrefix, kCallbackFailedText);
  } else {
    StartFailureNotice(spi);
  }
}

bool CZentrelApiImp::InputWaiting() {
  int waiting = 0;
  return ioctl(m_connection->get_raw_socket().native_handle(), FIONREAD, &waiting) == 0 && waiting > 0;
}

void CZentrelApiImp::ScheduleLateFlush() {
  if (m_lateFlushArmed) {
    return;
  }
  m_lateFlushArmed = true;
  m_lateFlush->expires_after(kLateFlushDelay);
  m_lateFlush->async_wait([this](const boost::system::error_code& error) {
    if (error == boost::asio::error::operation_aborted) {
      return;
    }
    m_lateFlushArmed = false;
    m_quotes.Flush();
  });
}

void CZentrelApiImp::PostToIoThread(std::function<void()> task) {
  boost::asio::post(m_client.get_io_service(), std::move(task));
}

void CZentrelApiImp::HandleOpen(websocketpp::connection_hdl hdl) {
  WRITE_LOG(LOG_LEVEL_INFO, "%s", "ZentrelApi:WebSocket连接成功");
  // The handle first, so that a request that sees the flag finds it.
  m_hdl = hdl;
  m_connected.store(true, std::memory_order_release);
  if (CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire)) {
    GUARD_CALLBACK([spi] { spi->OnConnect(); }, kCallbackFailedPrefix, kCallbackFailedText);
  }
}

void CZentrelApiImp::HandleMessage(const websocketpp::connection_hdl&, const Client::message_ptr& message) {
  const bool binary = message->get_opcode() == websocketpp::frame::opcode::binary;
  const FrameOutcome outcome = m_frames.HandleFrame(binary, message->get_payload());
  switch (outcome.result) {
    case FrameResult::kNotBinary:
      WRITE_LOG_THROTTLED(m_notBinaryLog, LOG_LEVEL_ERROR, "%s", "ZentrelApi:收到一条非二进制数据");
      break;
    case FrameResult::kParseFailed:
      WRITE_LOG_THROTTLED(m_parseFailedLog, LOG_LEVEL_ERROR, "%s", "ZentrelApi:反序列化失败");
      break;
    case FrameResult::kUnknownMethod:
      WRITE_LOG_THROTTLED(m_unknownMethodLog, LOG_LEVEL_ERROR, "%s", "ZentrelApi:收到未知的数据类型");
      break;
    case FrameResult::kCallbackFailed:
      WRITE_LOG_THROTTLED(m_callbackFailedLog, LOG_LEVEL_ERROR, "ZentrelApi:回调函数异常：%s",
                          outcome.error.c_str());
      break;
    case FrameResult::kDelivered:
    case FrameResult::kNoCallback:
      break;
  }
}

void CZentrelApiImp::HandleClose(websocketpp::connection_hdl) {
  m_connected.store(false);
  WRITE_LOG(LOG_LEVEL_INFO, "%s", "ZentrelApi:WebSocket连接断开");
  // Quotes that arrived before the close are still delivered.
  m_quotes.Flush();
  if (!m_client.stopped()) {
    m_client.stop();
  }
  if (CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire)) {
    GUARD_CALLBACK([spi] { spi->OnDisconnect(-2); }, kCallbackFailedPrefix, kCallbackFailedText);
  }
}

void CZentrelApiImp::HandleFail(websocketpp::connection_hdl) {
  WRITE_LOG(LOG_LEVEL_INFO, "%s", "ZentrelApi:WebSocket连接失败");
  CZentrelSpi* const spi = m_spi.load(std::memory_order_acquire);
  m_connected.store(false);
  if (spi == nullptr) {
    return;
  }
  StartFailureNotice(spi);
}

void CZentrelApiImp::StartFailureNotice(CZentrelSpi* spi) {
  if (m_failThread.joinable()) {
    return;  // one notice per attempt
  }
  // The notification thread holds only the callback object's address.
  try {
    m_failThread = std::thread([spi] {
      GUARD_CALLBACK([spi] { spi->OnDisconnect(-1); }, kCallbackFailedPrefix, kCallbackFailedText);
    });
  } catch (const std::exception& e) {
    WRITE_LOG(LOG_LEVEL_ERROR, "ZentrelApi:WebSocket连接失败通知线程启动失败: %s", e.what());
  }
}

int CZentrelApiImp::SendRequest(const google::protobuf::Message* message, const char* req_id,
                                pb::EnumMethods method) {
  if (req_id == nullptr) {
    return -3;
  }
  if (!m_connected.load(std::memory_order_acquire)) {
    return -2;
  }
  try {
    std::string frame = BuildRequestEnvelope(method, req_id, message);
    boost::asio::io_service& io = m_client.get_io_service();
    if (io.get_executor().running_in_this_thread()) {
      return SendOnIoThread(frame) ? 0 : kResultFrameRefused;
    }
    // websocketpp writes the connection's state on the I/O thread without
    // the lock its send reads it under (while closing and ending the
    // connection), so only the I/O thread touches the connection. The frame
    // is handed on in the order of this thread's requests; waiting for the
    // I/O thread's answer here could stall a caller that sends while it
    // holds a lock a callback on the I/O thread is waiting for.
    if (io.stopped()) {
      return -2;
    }
    boost::asio::post(io, [this, frame = std::move(frame)] { SendOnIoThread(frame); });
    return 0;
  } catch (...) {
    return kResultFrameRefused;
  }
}

bool CZentrelApiImp::SendOnIoThread(const std::string& frame) {
  websocketpp::lib::error_code ec;
  m_client.send(m_hdl, frame, websocketpp::frame::opcode::binary, ec);
  if (!ec) {
    return true;
  }
  // Requests queued while the connection was closing all meet the same
  // refusal: one line says it.
  if (!m_refusalLogged) {
    m_refusalLogged = true;
    WRITE_LOG(LOG_LEVEL_ERROR, "ZentrelApi:请求发送失败: %s", ec.message().c_str());
  }
  return false;
}

int CZentrelApiImp::ReqLogin(const pb::ReqLoginField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_LOGIN);
}

int CZentrelApiImp::ReqLogout(const char* req_id) { return SendRequest(nullptr, req_id, pb::REQ_LOGOUT); }

int CZentrelApiImp::ReqQryCommodity(const pb::ReqQryCommodityField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_COMMODITY_LIST);
}

int CZentrelApiImp::ReqQryCommodityDetail(const pb::ReqQryCommodityField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_COMMODITY_DETAIL);
}

int CZentrelApiImp::ReqQryHistory(const pb::ReqQryHistoryField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_HISTORY_DATA);
}

int CZentrelApiImp::ReqQryMoneyFlow(const pb::ReqHisMoneyFlowField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_HSIMONEY_INFLOW);
}

int CZentrelApiImp::ReqSubscribe(const pb::ReqSubscribedField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_SUBSCRIBE);
}

int CZentrelApiImp::ReqUnSubscribe(const pb::ReqUnSubscribedField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_UNSUBSCRIBE);
}

int CZentrelApiImp::ReqHeartBeat(const pb::HeartBeatField* req, const char* req_id) {
  return SendRequest(req, req_id, pb::REQ_HEARTBEAT);
}

}  // namespace zentrelapi

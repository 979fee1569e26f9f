// A one-connection WebSocket peer on a plain socket, for what a full server
// cannot show or would slow down: the client's handshake request as sent, a
// failed or unanswered handshake, whether a close frame arrives before the
// TCP connection ends, and writing pre-built frames at full speed.
#ifndef ZENTRELAPI_TESTS_RAW_WEBSOCKET_SERVER_H
#define ZENTRELAPI_TESTS_RAW_WEBSOCKET_SERVER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include <websocketpp/base64/base64.hpp>
#include <websocketpp/sha1/sha1.hpp>

class RawWebSocketServer {
 public:
  enum class Handshake {
    kAccept,     // answer 101 Switching Protocols
    kReject403,  // answer 403 Forbidden and close
    kSilent,     // read the request and never answer
  };

  explicit RawWebSocketServer(Handshake mode) : m_mode(mode) {
    m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    ::listen(m_listen, 4);
    socklen_t length = sizeof(address);
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Serve(); });
  }

  ~RawWebSocketServer() {
    m_stop = true;
    m_thread.join();
    if (m_client >= 0) ::close(m_client);
    ::close(m_listen);
  }

  RawWebSocketServer(const RawWebSocketServer&) = delete;
  RawWebSocketServer& operator=(const RawWebSocketServer&) = delete;

  uint16_t Port() const { return m_port; }

  // True once the client's handshake request has been read (and, with
  // kAccept, answered).
  bool WaitForHandshake(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_handshakeDone; });
  }

  // True once the client's side of the TCP connection has ended.
  bool WaitForPeerGone(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [this] { return m_peerGone; });
  }

  std::string Request() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_request;
  }

  // Bytes the client sent after its handshake request.
  std::string Received() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
  }

  // Writes all bytes on the connection (blocking); false on error.
  bool Send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(m_client, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }

  // True once every byte sent has reached the client's side of the
  // connection (its kernel has acknowledged it), whether or not the client
  // has read it yet.
  bool WaitUntilAcknowledged(std::chrono::milliseconds timeout) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int unacknowledged = 0;
      if (::ioctl(m_client, SIOCOUTQ, &unacknowledged) != 0) return false;
      if (unacknowledged == 0) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // An unmasked server frame (FIN set) with the given opcode: 0x2 binary,
  // 0x1 text, 0x8 close.
  static std::string Frame(const std::string& payload, uint8_t opcode = 0x2) {
    std::string frame(1, static_cast<char>(0x80 | opcode));
    const uint64_t size = payload.size();
    if (size < 126) {
      frame += static_cast<char>(size);
    } else if (size < 65536) {
      frame += static_cast<char>(126);
      frame += static_cast<char>(size >> 8);
      frame += static_cast<char>(size & 0xff);
    } else {
      frame += static_cast<char>(127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((size >> shift) & 0xff);
    }
    return frame + payload;
  }

  // The first client frame's opcode in `bytes`, or -1 when there is none.
  static int FirstOpcode(const std::string& bytes) {
    return bytes.empty() ? -1 : (static_cast<unsigned char>(bytes[0]) & 0x0f);
  }

 private:
  static std::string AcceptKey(const std::string& request) {
    const std::string name = "Sec-WebSocket-Key: ";
    const size_t at = request.find(name);
    if (at == std::string::npos) return {};
    const size_t end = request.find("\r\n", at);
    const std::string key =
        request.substr(at + name.size(), end - at - name.size()) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    websocketpp::sha1::calc(key.data(), key.size(), digest);
    return websocketpp::base64_encode(digest, sizeof(digest));
  }

  // Waits until `fd` is readable or the server stops; false on stop.
  bool WaitReadable(int fd) {
    pollfd entry{fd, POLLIN, 0};
    while (!m_stop) {
      if (::poll(&entry, 1, 20) > 0) return true;
    }
    return false;
  }

  void Serve() {
    if (!WaitReadable(m_listen)) return;
    m_client = ::accept(m_listen, nullptr, nullptr);
    if (m_client < 0) return;
    int one = 1;
    ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    std::string buffer;
    char chunk[65536];
    while (buffer.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(m_client)) return;
      const ssize_t n = ::recv(m_client, chunk, sizeof(chunk), 0);
      if (n <= 0) return SetPeerGone();
      buffer.append(chunk, static_cast<size_t>(n));
    }
    const size_t headerEnd = buffer.find("\r\n\r\n") + 4;
    if (m_mode == Handshake::kAccept) {
      Send(
          "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
          "Sec-WebSocket-Accept: " +
          AcceptKey(buffer) + "\r\n\r\n");
    } else if (m_mode == Handshake::kReject403) {
      Send("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
      ::shutdown(m_client, SHUT_WR);
    }
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_request = buffer.substr(0, headerEnd);
      m_received = buffer.substr(headerEnd);
      m_handshakeDone = true;
    }
    m_changed.notify_all();
    while (WaitReadable(m_client)) {
      const ssize_t n = ::recv(m_client, chunk, sizeof(chunk), 0);
      if (n <= 0) return SetPeerGone();
      std::lock_guard<std::mutex> lock(m_mutex);
      m_received.append(chunk, static_cast<size_t>(n));
    }
  }

  void SetPeerGone() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_peerGone = true;
    }
    m_changed.notify_all();
  }

  const Handshake m_mode;
  int m_listen = -1;
  int m_client = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_handshakeDone = false;
  bool m_peerGone = false;
  std::string m_request;
  std::string m_received;
  std::thread m_thread;
};

#endif  // ZENTRELAPI_TESTS_RAW_WEBSOCKET_SERVER_H

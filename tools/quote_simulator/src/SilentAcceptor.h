// A listener that accepts TCP connections and never answers them, so a
// client's opening handshake hangs until its own time-out. Every member runs
// on the I/O thread of the io_context it was made with.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio.hpp>

namespace quotesim {

class SilentAcceptor {
 public:
  // `on_accept` runs (on the I/O thread) for every connection taken.
  SilentAcceptor(boost::asio::io_context& io, std::function<void()> on_accept);
  ~SilentAcceptor();
  SilentAcceptor(const SilentAcceptor&) = delete;
  SilentAcceptor& operator=(const SilentAcceptor&) = delete;

  bool Open(const boost::asio::ip::tcp::endpoint& at, std::string* error);
  // Stops accepting and closes every held connection (the clients see the
  // TCP connection end). The object may be opened again. Handlers still in
  // flight finish as cancelled, so the object must outlive the event loop's
  // next turn or the loop itself.
  void Close();
  bool IsOpen() const { return acceptor_ && acceptor_->is_open(); }

 private:
  struct Held {
    explicit Held(boost::asio::io_context& io) : socket(io) {}
    boost::asio::ip::tcp::socket socket;
    std::array<char, 1024> buffer{};
  };
  void AcceptNext();
  void Drain(const std::shared_ptr<Held>& held);
  void Forget(const std::shared_ptr<Held>& held);

  boost::asio::io_context& io_;
  std::function<void()> on_accept_;
  std::unique_ptr<boost::asio::ip::tcp::acceptor> acceptor_;
  std::vector<std::shared_ptr<Held>> held_;
};

}  // namespace quotesim

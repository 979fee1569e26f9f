/*
 * Accepts TCP connections and keeps each one open without ever writing to it, calling on_accept_
 * once per client. Open builds the acceptor and starts a self-repeating accept chain; each
 * accepted socket joins held_ and is read continuously so a disconnect removes it. Close shuts the
 * acceptor and every held socket.
 */
#include "SilentAcceptor.h"

#include <algorithm>

namespace quotesim {

SilentAcceptor::SilentAcceptor(boost::asio::io_context& io, std::function<void()> on_accept)
    : io_(io), on_accept_(std::move(on_accept)) {}

SilentAcceptor::~SilentAcceptor() { Close(); }

bool SilentAcceptor::Open(const boost::asio::ip::tcp::endpoint& at, std::string* error) {
  if (IsOpen()) return true;
  auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(io_);
  boost::system::error_code ec;
  acceptor->open(at.protocol(), ec);
  // reuse_address allows rebinding a port whose earlier connections are still in TIME_WAIT.
  if (!ec) acceptor->set_option(boost::asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor->bind(at, ec);
  if (!ec) acceptor->listen(boost::asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error != nullptr) *error = "silent listen failed: " + ec.message();
    return false;
  }
  // Stored only after every step succeeds, so a failed Open leaves acceptor_ unset and the partial
  // acceptor is destroyed.
  acceptor_ = std::move(acceptor);
  AcceptNext();
  return true;
}

void SilentAcceptor::Close() {
  boost::system::error_code ec;
  if (acceptor_) acceptor_->close(ec);
  for (const auto& held : held_) held->socket.close(ec);
  held_.clear();
}

void SilentAcceptor::AcceptNext() {
  auto held = std::make_shared<Held>(io_);
  acceptor_->async_accept(held->socket, [this, held](const boost::system::error_code& ec) {
    if (ec) return;  // closed
    held_.push_back(held);
    if (on_accept_) on_accept_();
    Drain(held);
    if (IsOpen()) AcceptNext();
  });
}

// Reads and drops whatever the client sends, to notice when it goes away.
void SilentAcceptor::Drain(const std::shared_ptr<Held>& held) {
  held->socket.async_read_some(boost::asio::buffer(held->buffer),
                               [this, held](const boost::system::error_code& ec, std::size_t) {
                                 // Close cancels pending reads this way and has already cleared
                                 // held_, so Forget is skipped.
                                 if (ec == boost::asio::error::operation_aborted) return;
                                 if (ec) {
                                   Forget(held);
                                   return;
                                 }
                                 Drain(held);
                               });
}

void SilentAcceptor::Forget(const std::shared_ptr<Held>& held) {
  boost::system::error_code ec;
  held->socket.close(ec);
  // The handler's own shared_ptr copy keeps held alive until it returns.
  held_.erase(std::remove(held_.begin(), held_.end(), held), held_.end());
}

}  // namespace quotesim

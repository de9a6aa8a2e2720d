#pragma once

// A plain blocking TCP client for tests: it writes bytes exactly as given and
// reads whatever comes back until the peer closes.

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "link/bytes.h"

namespace dovra::test {

class Client {
 public:
  explicit Client(std::uint16_t port) : Client("127.0.0.1", port) {}

  // `host` is a numeric IPv4 or IPv6 address; a link-local IPv6 one needs
  // its zone ("fe80::1%eth0").
  Client(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
      throw std::runtime_error("not a numeric address: " + host);
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, ::freeaddrinfo);
    fd_ = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    if (::connect(fd_, found->ai_addr, found->ai_addrlen) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~Client() { ::close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False when the peer has already closed.
  bool send(ByteView bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }

  // Everything the peer sends until it closes, or until `limit` passes.
  // `closed` tells which of the two ended the wait.
  Bytes readUntilClose(std::chrono::milliseconds limit, bool* closed = nullptr) {
    Bytes all;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool peerClosed = false;
    while (!peerClosed) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buffer[65536];
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        peerClosed = true;
      } else {
        all.insert(all.end(), buffer, buffer + n);
      }
    }
    if (closed) *closed = peerClosed;
    return all;
  }

  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

 private:
  int fd_ = -1;
};

}  // namespace dovra::test

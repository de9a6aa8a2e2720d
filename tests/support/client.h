#pragma once

// A plain blocking TCP client for tests: it writes bytes exactly as given and
// reads whatever comes back, each read bounded in time. Used from one thread.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "base/bytes.h"
#include "tests/support/patience.h"
#include "tests/support/sockets.h"

namespace dovra::test {

class Client {
 public:
  // Connects to `port` on loopback; throws std::runtime_error when nothing
  // accepts there.
  explicit Client(std::uint16_t port) : fd_(connectToLoopback(port)) {}
  // Connects to `host`, a numeric IPv4 or IPv6 address (a link-local IPv6
  // one needs its zone: "fe80::1%eth0"); throws std::runtime_error.
  Client(const std::string& host, std::uint16_t port) : fd_(connectToNumeric(host, port)) {}
  ~Client() { close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // False when the peer has already closed.
  bool send(ByteView bytes) { return writeAll(fd_, bytes); }

  // Up to `count` bytes: fewer if the peer closes or `limit` passes first.
  Bytes read(std::size_t count, std::chrono::milliseconds limit = kPatience) {
    return receive(count, limit, nullptr);
  }

  // Everything the peer sends until it closes, or until `limit` passes.
  // `closed` tells which of the two ended the wait.
  Bytes readUntilClose(std::chrono::milliseconds limit, bool* closed = nullptr) {
    return receive(SIZE_MAX, limit, closed);
  }

  // True once the peer has closed (end of stream or reset) within
  // kPatience; any bytes still in flight are skipped.
  bool seesClose() {
    bool closed = false;
    readUntilClose(kPatience, &closed);
    return closed;
  }

  void shutdownWrite() { ::shutdown(fd_, SHUT_WR); }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  Bytes receive(std::size_t most, std::chrono::milliseconds limit, bool* closed) {
    Bytes all;
    const auto end = std::chrono::steady_clock::now() + limit;
    bool peerClosed = false;
    while (!peerClosed && all.size() < most) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, static_cast<int>(left.count())) <= 0) break;
      std::uint8_t buffer[65536];
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, most - all.size()), 0);
      if (n <= 0) {
        peerClosed = true;
      } else {
        all.insert(all.end(), buffer, buffer + n);
      }
    }
    if (closed) *closed = peerClosed;
    return all;
  }

  int fd_;
};

}  // namespace dovra::test

#pragma once

// A desktop stand-in for sender tests: it accepts connections on an
// ephemeral loopback port, reads one frame from each and answers as the
// test says.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

#include "link/bytes.h"

namespace dovra::test {

class FakePeer {
 public:
  // Given the body of the request, returns the bytes to write back, or
  // nothing to write nothing. The connection is closed once it returns.
  using Answer = std::function<std::optional<Bytes>(const Bytes& body)>;

  explicit FakePeer(Answer answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("fake peer cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePeer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  FakePeer(const FakePeer&) = delete;
  FakePeer& operator=(const FakePeer&) = delete;

  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{listener_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      ++accepted_;
      Bytes header = readExactly(fd, 4);
      Bytes body;
      if (header.size() == 4) {
        const std::size_t n = std::size_t{header[0]} << 24 | std::size_t{header[1]} << 16 |
                              std::size_t{header[2]} << 8 | header[3];
        body = readExactly(fd, n);
      }
      if (auto reply = answer_(body)) {
        ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  Bytes readExactly(int fd, std::size_t count) {
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count && !stop_) {
      pollfd waiting{fd, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      const ssize_t n = ::recv(fd, bytes.data() + got, count - got, 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
  }

  Answer answer_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace dovra::test

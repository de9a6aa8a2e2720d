#pragma once

// A desktop stand-in for sender tests: it accepts connections on an
// ephemeral loopback port, reads one frame from each and answers as the
// test says.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "base/bytes.h"
#include "tests/support/frame_header.h"
#include "tests/support/sockets.h"

namespace dovra::test {

class FakePeer {
 public:
  // Given the body of the request, returns the bytes to write back, or
  // nothing to write nothing. The connection is closed once it returns.
  using Answer = std::function<std::optional<Bytes>(const Bytes& body)>;

  // Throws std::runtime_error when it cannot listen.
  explicit FakePeer(Answer answer)
      : answer_(std::move(answer)), listener_(listenOnLoopback(port_)) {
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
      Bytes header = readWhileServing(fd, 4);
      Bytes body;
      if (header.size() == 4) body = readWhileServing(fd, announcedLength(header.data()));
      if (auto reply = answer_(body)) {
        ::send(fd, reply->data(), reply->size(), MSG_NOSIGNAL);
      }
      ::close(fd);
    }
  }

  // Up to `count` bytes: fewer if the far side closes or this peer stops.
  Bytes readWhileServing(int fd, std::size_t count) {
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
  std::uint16_t port_ = 0;
  int listener_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace dovra::test

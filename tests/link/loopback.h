#pragma once

// Loopback plumbing for the link tests: a mailbox that hands results from a
// queue to the test thread, a blocking peer socket that writes arbitrary
// bytes and watches for the far side closing, and a listener on an
// ephemeral port run by its own queue.

#include <poll.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "link/bytes.h"
#include "link/executor.h"
#include "link/queue.h"
#include "link/transport.h"

namespace dovra::test {

// How long a wait may take before the test counts it as a hang.
inline constexpr auto kPatience = std::chrono::seconds(10);

// Values put on one thread and taken on another, oldest first.
template <class T>
class Mailbox {
 public:
  // Notifies under the lock, so a taker may destroy the mailbox as soon as
  // it has its value.
  void put(T value) {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(value));
    arrived_.notify_all();
  }

  // The oldest value, or nothing if none arrives within kPatience.
  std::optional<T> take() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, kPatience, [this] { return !items_.empty(); })) {
      return std::nullopt;
    }
    T value = std::move(items_.front());
    items_.pop_front();
    return value;
  }

  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<T> items_;
};

// A plain blocking client socket, used only from the test thread.
class Peer {
 public:
  explicit Peer(std::uint16_t port,
                const asio::ip::address& address = asio::ip::address_v4::loopback())
      : socket_(io_) {
    socket_.connect({address, port});
  }

  void write(ByteView bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }

  // Up to `count` bytes: fewer if the far side closes or kPatience passes.
  Bytes read(std::size_t count) {
    Bytes bytes(count);
    std::size_t got = 0;
    while (got < count && readable()) {
      std::error_code error;
      got += socket_.read_some(asio::buffer(bytes.data() + got, count - got), error);
      if (error) break;
    }
    bytes.resize(got);
    return bytes;
  }

  // True once the far side has closed (end of stream or reset); any bytes
  // still in flight are skipped. False if it stays open for kPatience.
  bool seesClose() {
    std::uint8_t scratch[4096];
    while (readable()) {
      std::error_code error;
      socket_.read_some(asio::buffer(scratch), error);
      if (error) return true;
    }
    return false;
  }

  void close() { socket_.close(); }

 private:
  bool readable() {
    pollfd watch{socket_.native_handle(), POLLIN, 0};
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience);
    return ::poll(&watch, 1, static_cast<int>(wait.count())) > 0;
  }

  asio::io_context io_;
  asio::ip::tcp::socket socket_;
};

// A listener on an ephemeral port. Its states and its accepted connections
// (not started) arrive in mailboxes; `strays` counts callbacks of the tests
// that ran anywhere but on `queue`.
struct Loopback {
  Loopback() {
    listener.setStateHandler([this](transport::ListenerState state) {
      note();
      states.put(state);
    });
    listener.setNewConnectionHandler([this](std::shared_ptr<transport::Connection> connection) {
      note();
      accepted.put(std::move(connection));
    });
    listener.start(queue);
  }

  // Every callback a test installs calls this first.
  void note() {
    if (!queue.isCurrent()) ++strays;
  }

  // The next accepted connection, given `handler` and started on `on` (by
  // default `queue`); null if none arrives.
  std::shared_ptr<transport::Connection> acceptStarted(
      transport::Connection::StateHandler handler = {}, Queue* on = nullptr) {
    auto connection = accepted.take();
    if (!connection) return nullptr;
    Queue& target = on ? *on : queue;
    queue.sync([&] {
      (*connection)->setStateHandler(std::move(handler));
      (*connection)->start(target);
    });
    return *connection;
  }

  // Declared first, so it goes last, after everything that runs on it.
  Executor executor;
  std::atomic<int> strays{0};
  Mailbox<transport::ListenerState> states;
  Mailbox<std::shared_ptr<transport::Connection>> accepted;
  transport::Listener listener{0};
  // Declared last, so it stops first: no callback runs once the members it
  // reaches start to go.
  Queue queue{executor, "dovra.loopback"};
};

}  // namespace dovra::test

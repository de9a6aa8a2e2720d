// The frame reader on a real loopback connection: the input is what a peer
// writes before it ends its stream. `done` must run exactly once, with the
// body that the input's first 4 bytes announce when that length lies within
// the bounds and the input holds that many bytes after it, and with nothing
// otherwise.

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "base/bytes.h"
#include "base/queue.h"
#include "link/frame.h"
#include "link/link_format.h"
#include "link/transport.h"
#include "tests/support/frame_header.h"
#include "tests/support/mailbox.h"
#include "tests/support/sockets.h"

namespace {

using dovra::Bytes;
using dovra::test::Mailbox;
using dovra::transport::Connection;

// Far longer than any input takes, and within libFuzzer's -timeout of 10 s:
// missing it means the connection or `done` never came.
constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(5);

[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "frame_fuzz: %s\n", what);
  std::abort();
}

// What the reader must deliver when the peer writes the `size` bytes at `data`.
std::optional<Bytes> expected(const std::uint8_t* data, std::size_t size) {
  if (size < dovra::format::kFrameHeaderSize) return std::nullopt;
  const std::size_t length = dovra::test::announcedLength(data);
  if (length < dovra::format::kMinBodySize || length > dovra::format::kMaxBodySize)
    return std::nullopt;
  if (size - dovra::format::kFrameHeaderSize < length) return std::nullopt;
  const std::uint8_t* body = data + dovra::format::kFrameHeaderSize;
  return Bytes(body, body + length);
}

// The oldest value of `mailbox`; a fault when none arrives in time.
template <class T>
T take(Mailbox<T>& mailbox) {
  std::optional<T> value = mailbox.take();
  if (!value) fault("nothing arrived in time");
  return std::move(*value);
}

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { close(); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// A listener on an ephemeral loopback port, made once per process.
struct Harness {
  Harness() {
    listener.setStateHandler([this](dovra::transport::ListenerState state) { states.put(state); });
    listener.setNewConnectionHandler(
        [this](std::shared_ptr<Connection> c) { accepted.put(std::move(c)); });
    listener.start(queue);
    if (take(states) != dovra::transport::ListenerState::ready)
      fault("the listener did not become ready");
  }

  // Declared first, so it goes last, after everything that runs on it.
  dovra::Executor executor;
  Mailbox<dovra::transport::ListenerState> states{kPatience};
  Mailbox<std::shared_ptr<Connection>> accepted{kPatience};
  dovra::transport::Listener listener{0};
  // Declared last, so it stops first: no handler runs once the rest goes.
  dovra::Queue queue{executor, "dovra.fuzz"};
};

// A non-blocking client socket connected to `port`, owned by `client`. The
// connect does not block either: libFuzzer's timer signal would interrupt it.
void connectTo(Socket& client, std::uint16_t port) {
  if (client.fd() < 0) fault("no socket");
  ::fcntl(client.fd(), F_SETFL, ::fcntl(client.fd(), F_GETFL) | O_NONBLOCK);
  const sockaddr_in address = dovra::test::loopbackAddress(port);
  if (::connect(client.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
    return;
  if (errno != EINPROGRESS && errno != EINTR) fault("cannot connect to the listener");
  pollfd watch{client.fd(), POLLOUT, 0};
  while (::poll(&watch, 1, -1) < 0) {
    if (errno != EINTR) fault("cannot wait for the connection");
  }
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(client.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
    fault("cannot connect to the listener");
  }
}

// Writes until all is written or the reader is done with the connection (it
// may stop reading early: an oversized length, or a frame shorter than the
// input), then ends the stream.
void writeThenEnd(Socket& client, const std::uint8_t* data, std::size_t size,
                  const Mailbox<std::optional<Bytes>>& outcomes) {
  std::size_t written = 0;
  while (written < size && outcomes.size() == 0) {
    pollfd watch{client.fd(), POLLOUT, 0};
    if (::poll(&watch, 1, 10) <= 0) continue;
    const ssize_t sent = ::send(client.fd(), data + written, size - written, MSG_NOSIGNAL);
    if (sent < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    if (sent < 0) break;
    written += static_cast<std::size_t>(sent);
  }
  ::shutdown(client.fd(), SHUT_WR);
}

// Closing first would leave the client's port in TIME_WAIT, and a long run
// would use up the ephemeral ports; an abortive close leaves nothing behind.
// Only once the reader is done: the reset may drop bytes not yet read.
void abandon(Socket& client) {
  const linger now{1, 0};
  ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &now, sizeof now);
  client.close();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Harness harness;
  Socket client(::socket(AF_INET, SOCK_STREAM, 0));
  connectTo(client, harness.listener.port());
  const std::shared_ptr<Connection> server = take(harness.accepted);

  // Shared with the completion, which must not outlive what it writes to.
  const auto outcomes = std::make_shared<Mailbox<std::optional<Bytes>>>(kPatience);
  harness.queue.sync([&] {
    server->start(harness.queue);
    dovra::DovraLink::receive(
        server, [outcomes](std::optional<Bytes> body) { outcomes->put(std::move(body)); });
  });
  writeThenEnd(client, data, size, *outcomes);

  const std::optional<Bytes> body = take(*outcomes);
  abandon(client);
  harness.queue.sync([&] { server->cancel(); });
  // The cancelled report and any late completion are queued behind this.
  harness.queue.sync([] {});
  if (outcomes->size() != 0) fault("done ran more than once");
  if (body != expected(data, size)) fault("done got other than the framed body");
  return 0;
}

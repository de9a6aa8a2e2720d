// The whole exchange over loopback (seal, send, read, open, ingest,
// acknowledge, judge) against the least any exchange of the same bytes must
// cost: a plain blocking socket pair moving the request frame one way and a
// 36-byte reply the other, with no crypto and no storage.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "bench/generated_batch.h"
#include "link/frame.h"
#include "link/key_text.h"
#include "link/sealed_box.h"
#include "link/sender.h"
#include "receiver/receiver.h"
#include "tests/support/frame_header.h"
#include "tests/support/patience.h"
#include "tests/support/sockets.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dovra;

// A receiver on an ephemeral port in a temporary data folder.
struct Desktop {
  Desktop() {
    ReceiverOptions options;
    options.port = 0;
    receiver = Receiver::make(executor, folder.path(), key, options);
    receiver->start();
    if (!test::waitUntil([&] { return receiver->port() != 0; }))
      throw std::runtime_error("no port");
  }
  DovraLink::SendOptions to() const {
    DovraLink::SendOptions options;
    options.port = receiver->port();
    return options;
  }

  // Declared first, so it goes last, after everything that runs on it.
  Executor executor;
  test::TempDir folder;
  LinkKey key = crypto::randomKey();
  std::shared_ptr<Receiver> receiver;
};

void noDelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// One connection per exchange, like the link: read a frame, answer 36 bytes.
class RawServer {
 public:
  RawServer() : listener_(test::listenOnLoopback(port_, 64)) {
    thread_ = std::thread([this] { serve(); });
  }
  ~RawServer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

 private:
  void serve() {
    Bytes body(format::kMaxBodySize);
    std::uint8_t reply[format::kReplySize] = {0, 0, 0, 32};
    while (!stop_) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      noDelay(fd);
      std::uint8_t header[format::kFrameHeaderSize];
      if (test::readExactly(fd, header, sizeof header)) {
        const std::size_t n = test::announcedLength(header);
        if (n <= body.size() && test::readExactly(fd, body.data(), n)) test::writeAll(fd, reply);
      }
      ::close(fd);
    }
  }

  std::uint16_t port_ = 0;
  int listener_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

bool rawExchange(std::uint16_t port, const Bytes& request) {
  const int fd = test::connectToLoopback(port);
  noDelay(fd);
  std::uint8_t reply[format::kReplySize];
  const bool ok = test::writeAll(fd, request) && test::readExactly(fd, reply, sizeof reply);
  ::close(fd);
  return ok;
}

void BM_Probe(benchmark::State& state) {
  Desktop desktop;
  const std::string secret = DovraLink::keyText(desktop.key);
  for (auto _ : state) {
    if (!DovraLink::send(desktop.executor, "127.0.0.1", secret, {}, desktop.to()).get())
      state.SkipWithError("refused");
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_RawProbe(benchmark::State& state) {
  RawServer server;
  const Bytes request = DovraLink::frame(Bytes(format::kMinBodySize, 0));
  for (auto _ : state) {
    if (!rawExchange(server.port(), request)) state.SkipWithError("raw exchange failed");
  }
  state.counters["exchanges"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A new batch id each time (written over the old one, which has the same
// length), so every exchange really stores its batch.
void BM_Batch(benchmark::State& state) {
  Desktop desktop;
  const std::string secret = DovraLink::keyText(desktop.key);
  const SyncBatch batch = bench::makeBatch();
  Bytes payload = encode(batch);
  const std::string_view bytes = text(payload);
  const std::size_t at = bytes.find(batch.batchId);
  std::uint64_t serial = 0;
  for (auto _ : state) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012llx",
                  static_cast<unsigned long long>(++serial));
    std::copy(id, id + 36, payload.begin() + static_cast<std::ptrdiff_t>(at));
    if (!DovraLink::send(desktop.executor, "127.0.0.1", secret, payload, desktop.to()).get())
      state.SkipWithError("refused");
  }
  state.counters["bytes"] = static_cast<double>(payload.size());
}

void BM_RawBatch(benchmark::State& state) {
  RawServer server;
  const Bytes payload = encode(bench::makeBatch());
  const Bytes request = DovraLink::frame(Bytes(payload.size() + format::kSealOverhead, 0));
  for (auto _ : state) {
    if (!rawExchange(server.port(), request)) state.SkipWithError("raw exchange failed");
  }
}

BENCHMARK(BM_Probe)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_RawProbe)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond)->MinTime(3.0)->UseRealTime();
BENCHMARK(BM_RawBatch)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

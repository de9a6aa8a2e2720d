// load: a receiver in this process, on an ephemeral loopback port, under
// twelve slow connections that take every slot plus eight clients that send
// probes and batches without pause, for at least SECONDS (default 60).
//
// The run alternates two phases, so that the counts are exact:
//   held:  the twelve slow peers announce a 4 MiB body, send most of it and
//          stall; the receiver drops them at its 35 s deadline. Meanwhile
//          every client exchange must be refused and closed at once.
//   free:  no slow peers; every client exchange must be acknowledged.
// Clients pause across each change of phase, so no exchange straddles one.
// Then: acknowledged + refused = attempted, stored batches = acknowledged
// batches, `active` back to 0, and peak RSS below the base plus 12 x 4 MiB
// plus a fixed allowance. Exit status 1 when any of that fails.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/frame.h"
#include "link/sealed_box.h"
#include "receiver/receiver.h"
#include "tests/support/batches.h"
#include "tests/support/client.h"
#include "tests/support/frame_header.h"
#include "tests/support/inspector.h"
#include "tests/support/patience.h"
#include "tests/support/temp_dir.h"

namespace dovra::load {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kSlow = 12;
constexpr int kClients = 8;
constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kMaxBody = 4 * kMiB;
// Threads, client buffers and the batches in flight, beyond the receiver's
// own frame buffers.
constexpr std::size_t kAllowance = 24 * kMiB;

std::size_t statusKiB(const char* field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0)
      return std::strtoull(line.c_str() + std::strlen(field), nullptr, 10);
  }
  return 0;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Counts {
  std::atomic<long> attempted{0}, probes{0}, batches{0}, acknowledged{0}, acknowledgedBatches{0};
  std::atomic<long> refused{0}, errors{0};
  std::atomic<long> slowestRefusalUs{0};
};

// One client: exchanges one request after another while the phase lets it.
class Clients {
 public:
  Clients(std::uint16_t port, const LinkKey& key, Counts& counts)
      : port_(port), key_(key), counts_(counts) {}

  void start() {
    for (int i = 0; i < kClients; ++i) threads_.emplace_back([this, i] { loop(i); });
  }
  // Lets the clients run, each exchange expected to be refused or not; or
  // (with `run` false) waits until none is in the middle of an exchange.
  void set(bool run, bool expectRefusal) {
    expectRefusal_ = expectRefusal;
    running_ = run;
    while (!run && busy_ > 0) std::this_thread::sleep_for(1ms);
  }
  void finish() {
    done_ = true;
    for (auto& thread : threads_) thread.join();
  }

 private:
  void loop(int client) {
    for (long n = 0; !done_; ++n) {
      if (!running_) {
        std::this_thread::sleep_for(1ms);
        continue;
      }
      ++busy_;
      // Checked again after announcing ourselves busy, so set(false) cannot
      // miss an exchange that starts as it pauses.
      if (running_) exchange(client, n);
      --busy_;
      std::this_thread::sleep_for(2ms);
    }
  }

  void exchange(int client, long n) {
    const bool probe = n % 2 == 0;
    char id[64];
    std::snprintf(id, sizeof id, "10ad0000-%04x-4000-8000-%012lx", client, n);
    const std::string plaintext =
        probe ? std::string()
              : test::batchJson(id, {.samples = 40, .deletions = 0, .device = "load"});
    const Bytes box = *DovraLink::seal(view(plaintext), key_);
    const Bytes expected = DovraLink::frame(DovraLink::ack(box, key_));
    ++counts_.attempted;
    ++(probe ? counts_.probes : counts_.batches);

    const auto begun = Clock::now();
    bool closed = false;
    Bytes reply;
    try {
      test::Client connection(port_);
      connection.send(DovraLink::frame(box));
      reply = connection.readUntilClose(10s, &closed);
    } catch (const std::exception&) {
      ++counts_.errors;
      return;
    }
    const bool refusal = closed && reply.empty();
    if (closed && reply == expected && !expectRefusal_) {
      ++counts_.acknowledged;
      if (!probe) ++counts_.acknowledgedBatches;
    } else if (refusal && expectRefusal_) {
      ++counts_.refused;
      const long us =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - begun).count();
      for (long seen = counts_.slowestRefusalUs;
           us > seen && !counts_.slowestRefusalUs.compare_exchange_weak(seen, us);) {
      }
    } else {
      ++counts_.errors;
    }
  }

  std::uint16_t port_;
  LinkKey key_;
  Counts& counts_;
  std::atomic<bool> running_{false}, expectRefusal_{false}, done_{false};
  std::atomic<int> busy_{0};
  std::vector<std::thread> threads_;
};

// A peer that announces the largest body, sends all of it but the last
// byte over a few seconds, and waits to be dropped. Returns how long after
// connecting the receiver closed it, or a negative time when it sent a reply.
double slowPeer(std::uint16_t port) {
  test::Client peer(port);
  const auto begun = Clock::now();
  peer.send(test::lengthHeader(kMaxBody));
  const Bytes chunk(64 * 1024, 0x5a);
  for (std::size_t sent = 0; sent + chunk.size() < kMaxBody; sent += chunk.size()) {
    peer.send(chunk);
    std::this_thread::sleep_for(40ms);
  }
  peer.send(Bytes(chunk.size() - 1, 0x5a));
  bool closed = false;
  const Bytes reply = peer.readUntilClose(60s, &closed);
  return closed && reply.empty() ? seconds(Clock::now() - begun) : -1;
}

bool waitActive(Receiver& receiver, std::int64_t want, std::chrono::milliseconds limit) {
  return test::waitUntil([&] { return receiver.active() == want; }, limit);
}

struct Phases {
  int held = 0;
  double droppedMin = 1e9, droppedMax = 0;
  bool good = true;
};

// The slots are held until the deadline frees them; clients are paused
// just before that, so none of their exchanges can be admitted.
void heldPhase(Receiver& receiver, Clients& clients, Phases& phases) {
  std::vector<double> dropped(kSlow);
  std::vector<std::thread> peers;
  for (int i = 0; i < kSlow; ++i)
    peers.emplace_back([&, i] { dropped[i] = slowPeer(receiver.port()); });
  const auto begun = Clock::now();
  if (!waitActive(receiver, kSlow, 5s)) phases.good = false;
  clients.set(true, true);
  std::this_thread::sleep_until(begun + 33s);
  clients.set(false, true);
  for (auto& peer : peers) peer.join();
  for (double d : dropped) {
    if (d < 0) phases.good = false;
    phases.droppedMin = std::min(phases.droppedMin, d);
    phases.droppedMax = std::max(phases.droppedMax, d);
  }
  if (!waitActive(receiver, 0, 2s)) phases.good = false;
  ++phases.held;
}

// Held phases of 35 s, each followed by a free phase: 10 s while another
// held phase still fits, otherwise up to the end.
void phases(Receiver& receiver, Clients& clients, Phases& result, Clock::time_point end) {
  while (Clock::now() < end) {
    heldPhase(receiver, clients, result);
    const auto left = end - Clock::now();
    clients.set(true, false);
    std::this_thread::sleep_for(left > 45s ? Clock::duration(10s)
                                           : std::max<Clock::duration>(left, 5s));
    clients.set(false, false);
  }
}

struct Outcome {
  double took = 0;
  long stored = 0;
  std::int64_t active = 0;
  std::size_t baseKiB = 0, peakKiB = 0, boundKiB = 0;
};

bool judge(const Outcome& o, const Phases& phases, const Counts& counts) {
  std::printf(
      "load: %.1f s, %d held phase(s); %d slow peers dropped %.2f to %.2f s after connecting\n",
      o.took, phases.held, kSlow, phases.droppedMin, phases.droppedMax);
  std::printf(
      "clients: %ld attempted (%ld probes, %ld batches), %ld acknowledged (%ld batches), "
      "%ld refused (slowest close %.1f ms), %ld errors\n",
      counts.attempted.load(), counts.probes.load(), counts.batches.load(),
      counts.acknowledged.load(), counts.acknowledgedBatches.load(), counts.refused.load(),
      counts.slowestRefusalUs / 1000.0, counts.errors.load());
  std::printf(
      "stored batches %ld; active after load %lld; peak RSS %.1f MiB (base %.1f MiB, "
      "bound %.1f MiB)\n",
      o.stored, static_cast<long long>(o.active), o.peakKiB / 1024.0, o.baseKiB / 1024.0,
      o.boundKiB / 1024.0);
  const bool exact = counts.acknowledged + counts.refused == counts.attempted &&
                     counts.errors == 0 && o.stored == counts.acknowledgedBatches;
  return phases.good && o.active == 0 && exact && o.peakKiB < o.boundKiB &&
         counts.slowestRefusalUs < 1000000;
}

int run(double durationSeconds) {
  Executor executor;
  test::TempDir folder;
  const LinkKey key = crypto::randomKey();
  auto receiver = Receiver::make(executor, folder.path(), key, ReceiverOptions{.port = 0});
  receiver->start();
  if (!test::waitUntil([&] { return receiver->port() != 0; })) {
    std::cerr << "load: the receiver did not start\n";
    return 2;
  }
  Outcome outcome;
  outcome.baseKiB = statusKiB("VmRSS:");
  Counts counts;
  Phases result;
  Clients clients(receiver->port(), key, counts);
  clients.start();
  const auto begun = Clock::now();
  phases(*receiver, clients, result,
         begun + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(durationSeconds)));
  clients.finish();
  outcome.took = seconds(Clock::now() - begun);
  waitActive(*receiver, 0, 2s);
  outcome.active = receiver->active();
  outcome.peakKiB = statusKiB("VmHWM:");
  outcome.boundKiB = outcome.baseKiB + (kSlow * kMaxBody + kAllowance) / 1024;
  outcome.stored = std::stol(test::Inspector::reading(folder.path())
                                 .value("SELECT count(*) FROM ingest_batches")
                                 .value_or("0"));
  return judge(outcome, result, counts) ? 0 : 1;
}

}  // namespace
}  // namespace dovra::load

int main(int argc, char** argv) {
  const double duration = argc > 1 ? std::atof(argv[1]) : 60;
  if (argc > 2 || duration <= 0) {
    std::cerr << "usage: load [SECONDS]\n";
    return 2;
  }
  return dovra::load::run(duration);
}

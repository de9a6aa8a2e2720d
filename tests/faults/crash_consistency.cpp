// crash_consistency: runs the built app with a temporary home folder, streams
// large batches into it and kills it with SIGKILL at random moments. After
// every restart it checks the database and the raw files against what was
// sent and acknowledged, and that no temporary file is left (see crash_check.h).
//
// usage: crash_consistency DOVRA [KILLS [SEED [MAX_DELAY_MS]]]
// Exit status: 0 when every check held, 1 when one failed, 2 when the run
// could not be made (usage, port 8788 taken, the app did not start).

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "link/sender.h"
#include "paths/layout.h"
#include "tests/faults/crash_check.h"
#include "tests/support/app_process.h"
#include "tests/support/sockets.h"

namespace dovra::faults {
namespace {

bool portTaken() { return test::listening(DovraLink::port); }

// Sends batches one after another until told to stop: first the batch whose
// last send went unanswered, as a phone would, then new ones.
class Sender {
 public:
  Sender(Executor& executor, std::uint64_t seed) : executor_(executor), seed_(seed) {}

  void start(const std::string& key) {
    stop_ = false;
    thread_ = std::thread([this, key] { loop(key); });
  }
  // Stops before the app is killed, so that no send starts against a dead
  // port; the send in flight, if any, then fails.
  void requestStop() { stop_ = true; }
  void join() { thread_.join(); }
  bool inFlight() const { return inFlight_; }

  Sent sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  std::size_t sends() const { return sends_; }

 private:
  void loop(const std::string& key) {
    while (!stop_) {
      const std::uint64_t index = retry_ ? *retry_ : next_++;
      const std::string bytes = batchBytes(seed_, index);
      {
        std::lock_guard lock(mutex_);
        sent_.attempted.insert(index);
      }
      ++sends_;
      inFlight_ = true;
      const bool acknowledged = DovraLink::send(executor_, "127.0.0.1", key, view(bytes)).get();
      inFlight_ = false;
      std::lock_guard lock(mutex_);
      if (acknowledged) sent_.acknowledged.insert(index);
      retry_ = acknowledged ? std::nullopt : std::optional(index);
    }
  }

  Executor& executor_;
  std::uint64_t seed_;
  std::uint64_t next_ = 0;
  std::optional<std::uint64_t> retry_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> inFlight_{false};
  std::atomic<std::size_t> sends_{0};
  std::mutex mutex_;
  Sent sent_;
  std::thread thread_;
};

// One run: the app restarted and checked after every kill, on one home
// folder that keeps everything stored so far.
class CrashRun {
 public:
  CrashRun(std::string program, std::filesystem::path home, std::uint64_t seed, int maxDelayMs)
      : program_(std::move(program)),
        home_(std::move(home)),
        seed_(seed),
        random_(seed),
        delay_(0, maxDelayMs),
        sender_(executor_, seed) {}

  // Starts the app and checks what the last kill left; false when a check
  // failed. Throws when the app does not start.
  bool restart(bool last) {
    app_ = std::make_unique<test::AppProcess>(std::vector<std::string>{program_}, home_,
                                              home_ / "run");
    key_ = test::waitReady(executor_, *app_, home_);
    if (!key_) throw std::runtime_error("the app did not start (home " + home_.string() + ")");
    ++restarts_;
    findings_ = check(layout::dataFolder(home_), seed_, sender_.sent(), compared_, last);
    if (findings_.integrityOk) ++integrityOk_;
    everUnacknowledged_.insert(findings_.storedUnacknowledged.begin(),
                               findings_.storedUnacknowledged.end());
    for (const std::string& violation : findings_.violations) {
      std::cerr << "after restart " << restarts_ << ": " << violation << "\n";
    }
    return findings_.violations.empty();
  }

  // Lets batches stream in for a random while, then kills the app.
  void killWhileSending() {
    sender_.start(*key_);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_(random_)));
    sender_.requestStop();
    if (sender_.inFlight()) ++killsInExchange_;
    app_->kill();
    sender_.join();
    if (++kills_ % 20 == 0) std::cerr << kills_ << " kills\n";
  }

  void print() {
    const Sent sent = sender_.sent();
    std::cout << "kills " << kills_ << " (" << killsInExchange_ << " during an exchange), restarts "
              << restarts_ << ", integrity ok " << integrityOk_ << "\n"
              << "sends " << sender_.sends() << ", batches sent " << sent.attempted.size()
              << ", acknowledged " << sent.acknowledged.size() << ", stored " << findings_.stored
              << ", found stored but unacknowledged " << everUnacknowledged_.size()
              << " (still so at the end " << findings_.storedUnacknowledged.size()
              << "), violations (partial, missing, altered or left behind) "
              << findings_.violations.size() << "\n";
  }

 private:
  // Declared first, so it goes last, after the sender that runs on it.
  Executor executor_;
  std::string program_;
  std::filesystem::path home_;
  std::uint64_t seed_;
  std::mt19937_64 random_;
  std::uniform_int_distribution<int> delay_;
  Sender sender_;
  std::unique_ptr<test::AppProcess> app_;
  std::optional<std::string> key_;
  Compared compared_;
  Findings findings_;
  std::set<std::uint64_t> everUnacknowledged_;
  int kills_ = 0, killsInExchange_ = 0, restarts_ = 0, integrityOk_ = 0;
};

int run(const std::string& program, int kills, std::uint64_t seed, int maxDelayMs) {
  if (portTaken()) {
    std::cerr << "crash_consistency: port " << DovraLink::port
              << " is in use; stop what holds it\n";
    return 2;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "dovra-crash-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 2;
  const std::filesystem::path home = pattern;
  CrashRun crashes(program, home, seed, maxDelayMs);
  bool good = true;
  try {
    for (int round = 0; good && round < kills; ++round) {
      good = crashes.restart(false);
      if (good) crashes.killWhileSending();
    }
    // The last check compares every raw file byte for byte again.
    if (good) good = crashes.restart(true);
  } catch (const std::runtime_error& error) {
    std::cerr << "crash_consistency: " << error.what() << "\n";
    return 2;
  }
  crashes.print();
  if (good) {
    std::filesystem::remove_all(home);
  } else {
    std::cerr << "crash_consistency: kept the home folder " << home << "\n";
  }
  return good ? 0 : 1;
}

}  // namespace
}  // namespace dovra::faults

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::cerr << "usage: crash_consistency DOVRA [KILLS [SEED [MAX_DELAY_MS]]]\n";
    return 2;
  }
  const int kills = argc > 2 ? std::atoi(argv[2]) : 200;
  const std::uint64_t seed =
      argc > 3 ? std::strtoull(argv[3], nullptr, 10) : std::random_device{}();
  const int maxDelay = argc > 4 ? std::atoi(argv[4]) : 1500;
  if (kills < 1 || maxDelay < 0) return 2;
  std::cerr << "crash_consistency: " << kills << " kills, seed " << seed << "\n";
  return dovra::faults::run(argv[1], kills, seed, maxDelay);
}

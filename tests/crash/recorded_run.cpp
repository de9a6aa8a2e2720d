#include "tests/crash/recorded_run.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "link/crypto.h"
#include "link/link_format.h"
#include "link/sender.h"
#include "tests/crash/recording_format.h"
#include "tests/support/app_process.h"
#include "tests/support/batches.h"
#include "tests/support/sockets.h"

namespace dovra::crash {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What strace is told to show: everything that can change a file, and the
// sends, so that the trace can be set beside the recording.
constexpr const char* kTraced =
    "trace=%file,%desc,fsync,fdatasync,sync,syncfs,sendmsg,sendto,write,writev,pwrite64,"
    "pwritev,ftruncate,fallocate,copy_file_range,sendfile";

// The app under the interposer, perhaps under strace; stopped when the
// object goes.
class RecordedApp {
 public:
  RecordedApp(std::vector<std::string> arguments, const std::filesystem::path& home,
              const std::filesystem::path& runtime, test::EnvironmentChanges extra, bool traced)
      : process_(std::move(arguments), home, runtime, std::move(extra)), traced_(traced) {}
  ~RecordedApp() { stop(); }
  RecordedApp(const RecordedApp&) = delete;
  RecordedApp& operator=(const RecordedApp&) = delete;

  test::AppProcess& process() { return process_; }

  // Under strace the app is strace's child: that one is killed, and strace
  // then ends by itself.
  void stop() {
    if (traced_ && process_.pid() > 0) {
      char list[64];
      std::snprintf(list, sizeof list, "/proc/%d/task/%d/children", process_.pid(), process_.pid());
      std::ifstream children(list);
      pid_t child = 0;
      if (children >> child) {
        ::kill(child, SIGKILL);
        process_.wait();
      }
    }
    process_.kill();
  }

 private:
  test::AppProcess process_;
  bool traced_;
};

// The key text once the app acknowledges a probe under it.
std::string readyKey(Executor& executor, test::AppProcess& app, const std::filesystem::path& home) {
  if (std::optional<std::string> key = test::waitReady(executor, app, home)) return *key;
  throw std::runtime_error("the app did not start (home " + home.string() + ")");
}

bool deliver(Executor& executor, const std::string& key, const SentBatch& batch) {
  return DovraLink::send(executor, "127.0.0.1", key, view(batch.bytes)).get();
}

std::string batchId(std::size_t index) {
  char text[37];
  std::snprintf(text, sizeof text, "c7a5e000-0000-4000-8000-%012zx", index & 0xffffffffffffu);
  return text;
}

void waitForReplies(const std::filesystem::path& recording, std::size_t count) {
  for (const auto end = Clock::now() + 10s; Clock::now() < end; std::this_thread::sleep_for(50ms)) {
    std::size_t replies = 0;
    try {
      for (const Record& record : readRecording(recording))
        replies += record.header.op == Op::reply;
    } catch (const std::runtime_error&) {
      continue;  // a record being written
    }
    if (replies >= count) return;
  }
}

// Another run of the app (another test's, or the one just stopped) may
// hold the port for a while.
void waitForPort() {
  const auto taken = [] { return test::listening(DovraLink::port); };
  for (const auto end = Clock::now() + 60s; taken() && Clock::now() < end;)
    std::this_thread::sleep_for(200ms);
  if (taken()) {
    throw std::runtime_error("port " + std::to_string(DovraLink::port) +
                             " is in use; stop what holds it");
  }
}

}  // namespace

std::vector<SentBatch> plannedBatches(std::size_t count) {
  std::vector<SentBatch> batches;
  for (std::size_t i = 0; i < count; ++i) {
    const bool large = i % 7 == 3;
    // 300 samples of 13 kB each come to just below a frame's 4 MiB.
    const test::BatchShape shape{.samples = large ? 300 : 3 + (i * 37) % 40,
                                 .deletions = 1 + i % 3,
                                 .padding = large ? std::size_t{13400} : 0};
    std::string bytes = test::batchJson(batchId(i), shape);
    std::string digest = crypto::hex(crypto::sha256(view(bytes)));
    batches.push_back(
        {batchId(i), std::move(bytes), std::move(digest), shape.samples, shape.deletions});
    if (batches.back().bytes.size() > format::kMaxPlaintextSize)
      throw std::logic_error("a planned batch does not fit in a frame");
  }
  return batches;
}

RecordedRun recordRun(const RunOptions& options) {
  waitForPort();
  RecordedRun run;
  run.home = std::filesystem::canonical(options.work).string() + "/home";
  run.batches = plannedBatches(options.batches);
  std::filesystem::create_directory(run.home);
  const std::filesystem::path recording = options.work / "recording";
  const test::EnvironmentChanges recorder = {
      {"LD_PRELOAD", std::filesystem::absolute(options.recorder).string()},
      {kLogVariable, recording.string()},
      {kRootVariable, run.home}};
  std::vector<std::string> arguments = {options.app.string()};
  test::EnvironmentChanges environment = recorder;
  if (options.trace) {
    // Only the app gets the interposer, not strace itself.
    arguments = {"/usr/bin/strace",       "-f", "-qq",  "-y", "-o",
                 options.trace->string(), "-e", kTraced};
    for (const auto& [name, value] : recorder) {
      arguments.push_back("-E");
      arguments.push_back(name + "=" + *value);
    }
    arguments.push_back(options.app.string());
    environment.clear();
  }
  {
    Executor executor;
    RecordedApp app(arguments, run.home, options.work / "run", environment,
                    options.trace.has_value());
    const std::string key = readyKey(executor, app.process(), run.home);
    for (const SentBatch& batch : run.batches) {
      if (!deliver(executor, key, batch))
        throw std::runtime_error("batch " + batch.id + " was not acknowledged");
    }
    // The reply leaves before its record is written: the app is stopped
    // only once the recording holds the probe's reply and every batch's.
    waitForReplies(recording, run.batches.size() + 1);
    app.stop();
  }
  run.records = readRecording(recording);
  return run;
}

bool restartAndSend(const std::filesystem::path& app, const std::filesystem::path& home,
                    const SentBatch& batch) {
  waitForPort();
  Executor executor;
  test::AppProcess started({app.string()}, home, home.parent_path() / "run");
  const std::string key = readyKey(executor, started, home);
  const bool acknowledged = deliver(executor, key, batch);
  started.kill();
  return acknowledged;
}

}  // namespace dovra::crash

#include "tests/crash/recorded_run.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "link/data_folder.h"
#include "link/link_format.h"
#include "link/sender.h"
#include "tests/crash/recording_format.h"
#include "tests/support/batches.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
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

// The app as a child process, stopped (and reaped) when the object goes.
class App {
 public:
  App(std::vector<std::string> arguments, const std::filesystem::path& home,
      const std::filesystem::path& runtime, test::EnvironmentChanges extra = {}) {
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    extra.insert({{"HOME", home.string()},
                  {"XDG_RUNTIME_DIR", runtime.string()},
                  {"QT_QPA_PLATFORM", "offscreen"},
                  {"DISPLAY", std::nullopt},
                  {"WAYLAND_DISPLAY", std::nullopt}});
    pid_ = test::startProgram({.arguments = std::move(arguments),
                               .environment = test::environmentWith(extra),
                               .out = "/dev/null",
                               .err = "/dev/null"});
  }
  ~App() { stop(); }
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

  // Under strace the app is strace's child: that one is killed, and strace
  // then ends by itself.
  void stop() {
    if (pid_ <= 0) return;
    char list[64];
    std::snprintf(list, sizeof list, "/proc/%d/task/%d/children", pid_, pid_);
    std::ifstream children(list);
    pid_t child = 0;
    if (traced_ && children >> child) {
      ::kill(child, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    test::killProgram(pid_);
  }
  void traced() { traced_ = true; }

 private:
  pid_t pid_ = -1;
  bool traced_ = false;
};

// The key text once the app acknowledges a probe under it.
std::string waitReady(Executor& executor, App& app, const std::filesystem::path& home) {
  const DovraLink::SendOptions options{.probeDeadline = 2s};
  for (const auto end = Clock::now() + 60s; Clock::now() < end && app.running();
       std::this_thread::sleep_for(20ms)) {
    const std::string key = test::readFile(layout::keyFile(home));
    if (key.size() != format::kKeyTextSize) continue;
    if (DovraLink::send(executor, "127.0.0.1", key, {}, options).get()) return key;
  }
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

}  // namespace

bool portTaken() { return test::listening(DovraLink::port); }

// Another run of the app (another test's, or the one just stopped) may
// hold the port for a while.
void waitForPort() {
  for (const auto end = Clock::now() + 60s; portTaken() && Clock::now() < end;)
    std::this_thread::sleep_for(200ms);
  if (portTaken()) throw std::runtime_error("port 8788 is in use; stop what holds it");
}

std::vector<SentBatch> plannedBatches(std::size_t count) {
  std::vector<SentBatch> batches;
  for (std::size_t i = 0; i < count; ++i) {
    const bool large = i % 7 == 3;
    // 300 samples of 13 kB each come to just below a frame's 4 MiB.
    const test::BatchShape shape{.samples = large ? 300 : 3 + (i * 37) % 40,
                                 .deletions = 1 + i % 3,
                                 .padding = large ? std::size_t{13400} : 0};
    batches.push_back(
        {batchId(i), test::batchJson(batchId(i), shape), shape.samples, shape.deletions});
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
    App app(arguments, run.home, options.work / "run", environment);
    if (options.trace) app.traced();
    const std::string key = waitReady(executor, app, run.home);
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
  App started({app.string()}, home, home.parent_path() / "run");
  const std::string key = waitReady(executor, started, home);
  const bool acknowledged = deliver(executor, key, batch);
  started.stop();
  return acknowledged;
}

}  // namespace dovra::crash

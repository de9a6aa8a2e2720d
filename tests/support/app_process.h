#pragma once

// The built app as a child process for the programs that kill it or lay out
// crash states for it: with a home folder and a runtime folder of its own,
// no display, on the real port, and waited for until it acknowledges a
// probe.
//
// Threading: one thread at a time per object. Failures: the constructor
// throws std::runtime_error (or std::filesystem::filesystem_error) when the
// app cannot be started.

#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/link_format.h"
#include "link/sender.h"
#include "paths/layout.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/program.h"

namespace dovra::test {

// Killed with SIGKILL and reaped when the object goes, if not before.
class AppProcess {
 public:
  // Starts `arguments` (the program first) with HOME at `home` and
  // XDG_RUNTIME_DIR at `runtime`, which it makes (owner only) so the app
  // keeps apart from any other Dovra of the user; Qt offscreen, as in the
  // tests; `extra` on top. Its output goes to /dev/null.
  AppProcess(std::vector<std::string> arguments, const std::filesystem::path& home,
             const std::filesystem::path& runtime, EnvironmentChanges extra = {}) {
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    extra.insert({{"HOME", home.string()},
                  {"XDG_RUNTIME_DIR", runtime.string()},
                  {"QT_QPA_PLATFORM", "offscreen"},
                  {"DISPLAY", std::nullopt},
                  {"WAYLAND_DISPLAY", std::nullopt}});
    pid_ = startProgram({.arguments = std::move(arguments),
                         .environment = environmentWith(extra),
                         .out = "/dev/null",
                         .err = "/dev/null"});
  }
  ~AppProcess() { kill(); }
  AppProcess(const AppProcess&) = delete;
  AppProcess& operator=(const AppProcess&) = delete;

  // The child's pid; -1 once it is reaped.
  pid_t pid() const { return pid_; }
  bool running() { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  // Kills and reaps it; nothing once it is reaped.
  void kill() { killProgram(pid_); }
  // Waits until it ends by itself and reaps it.
  void wait() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The key text once the app has written its key file under `home` and
// acknowledges a probe under it; nothing when it has ended or does not
// within a minute.
inline std::optional<std::string> waitReady(Executor& executor, AppProcess& app,
                                            const std::filesystem::path& home) {
  using namespace std::chrono_literals;
  const auto keyFile = layout::keyFile(home);
  const DovraLink::SendOptions options{.probeDeadline = 2s};
  for (const auto end = std::chrono::steady_clock::now() + 60s;
       std::chrono::steady_clock::now() < end && app.running(); std::this_thread::sleep_for(20ms)) {
    const std::string key = readFile(keyFile);
    if (key.size() != format::kKeyTextSize) continue;
    if (DovraLink::send(executor, "127.0.0.1", key, {}, options).get()) return key;
  }
  return std::nullopt;
}

}  // namespace dovra::test

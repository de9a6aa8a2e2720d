#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "base/bytes.h"
#include "storage/folders.h"
#include "tests/support/program.h"

namespace dovra::test {

// A child process stopped in the middle of writeFileDurably(target, ...),
// while it writes the temporary file: a file size limit stops the write
// after a few bytes, and the signal that the limit raises stops the process
// at that very moment. kill() then ends it with SIGKILL, as a power-off or
// the OOM killer would, and whatever the write had made stays behind;
// `target` is never touched. Throws when the child cannot be made so.
class StoppedWrite {
 public:
  explicit StoppedWrite(const std::filesystem::path& target) : pid_(::fork()) {
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) writeAndStop(target);
    int status = 0;
    if (::waitpid(pid_, &status, WUNTRACED) != pid_ || !WIFSTOPPED(status)) {
      pid_ = -1;
      throw std::runtime_error("the write did not stop midway");
    }
  }
  ~StoppedWrite() { kill(); }
  StoppedWrite(const StoppedWrite&) = delete;
  StoppedWrite& operator=(const StoppedWrite&) = delete;

  void kill() { test::killProgram(pid_); }

 private:
  [[noreturn]] static void writeAndStop(const std::filesystem::path& target) {
    struct sigaction action {};
    action.sa_handler = [](int) { ::raise(SIGSTOP); };
    ::sigaction(SIGXFSZ, &action, nullptr);
    const rlimit limit{16, 16};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const std::string content(4096, 'x');
    try {
      writeFileDurably(target, view(content));
    } catch (...) {
    }
    ::_exit(0);  // only reached when the write was not stopped
  }

  pid_t pid_;
};

// Runs writeFileDurably(target, ...) in a child process that is killed with
// SIGKILL midway (StoppedWrite).
inline void killMidWrite(const std::filesystem::path& target) { StoppedWrite(target).kill(); }

}  // namespace dovra::test

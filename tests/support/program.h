#pragma once

// Starting a built program as a child process, as a user or a launcher
// would, for the tests and benchmarks that drive whole programs.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace dovra::test {

struct ProgramStart {
  std::vector<std::string> arguments{};    // the program's path first; not empty
  std::vector<std::string> environment{};  // "NAME=value" entries
  // Where standard output and error go; empty for this process's own.
  std::filesystem::path out{};
  std::filesystem::path err{};
  // What standard input reads; nothing leaves it closed.
  std::optional<std::filesystem::path> in = "/dev/null";
};

// Starts the program and returns its pid; the caller waits for it (or kills
// it). Throws std::runtime_error when it cannot be started.
inline pid_t startProgram(ProgramStart start) {
  std::vector<char*> argv, envp;
  for (std::string& word : start.arguments) argv.push_back(word.data());
  argv.push_back(nullptr);
  for (std::string& entry : start.environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (start.in) {
    posix_spawn_file_actions_addopen(&actions, 0, start.in->c_str(), O_RDONLY, 0);
  } else {
    posix_spawn_file_actions_addclose(&actions, 0);
  }
  if (!start.out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, start.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  if (!start.err.empty())
    posix_spawn_file_actions_addopen(&actions, 2, start.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  pid_t pid = 0;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + start.arguments.front());
  return pid;
}

// Starts the program and waits for it to end. Returns its exit status, or
// -1 when a signal ended it (or it could not be waited for). With `usage`,
// its resource use (peak memory among others) lands there. Throws
// std::runtime_error when it cannot be started.
inline int runProgram(ProgramStart start, rusage* usage = nullptr) {
  const pid_t pid = startProgram(std::move(start));
  int status = 0;
  const pid_t waited = usage ? ::wait4(pid, &status, 0, usage) : ::waitpid(pid, &status, 0);
  return waited == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Kills the program started as `pid`, waits for it and forgets the pid;
// nothing for a pid already forgotten.
inline void killProgram(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

}  // namespace dovra::test

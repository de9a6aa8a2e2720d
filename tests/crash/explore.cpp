// crash_explore: records a run of the built app receiving batches (through
// the interposer, libdovra_crash_recorder.so), then lays out crash states
// of that recording, as a power cut could leave them under the persistence
// model of persistence.h, and checks each as a restarted Dovra would find
// it. On a sample of the states it starts the app itself and sends the
// batch that was in flight again. See README.md beside this file.
//
// usage: crash_explore APP RECORDER [--states N] [--batches N] [--seed N]
//          [--restarts N] [--jobs N] [--drop month-folder-sync|raw-file-sync|database-sync]
//          [--keep DIR] [--from DIR] [--trace FILE]
// Exit status: 0 when no state broke a promise, 1 when one did, 2 when the
// run could not be made.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

#include "tests/crash/exploration.h"
#include "tests/support/temp_dir.h"

namespace dovra::crash {
namespace {

struct Arguments {
  RunOptions run;
  Exploration exploration;
  std::optional<std::filesystem::path> keep, from;
};

std::size_t count(const char* text) {
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (end == text || *end != '\0')
    throw std::invalid_argument(std::string("not a number: ") + text);
  return static_cast<std::size_t>(value);
}

Arguments parse(int argc, char** argv) {
  if (argc < 3) throw std::invalid_argument("usage: crash_explore APP RECORDER [options]");
  Arguments arguments;
  arguments.run.app = argv[1];
  arguments.run.recorder = argv[2];
  Exploration& e = arguments.exploration;
  for (int i = 3; i < argc; i += 2) {
    const std::string option = argv[i];
    if (i + 1 >= argc) throw std::invalid_argument(option + " wants a value");
    const char* value = argv[i + 1];
    if (option == "--states")
      e.states = count(value);
    else if (option == "--batches")
      arguments.run.batches = count(value);
    else if (option == "--seed")
      e.seed = count(value);
    else if (option == "--restarts")
      e.restarts = count(value);
    else if (option == "--jobs")
      e.jobs = std::max<std::size_t>(1, count(value));
    else if (option == "--drop")
      e.drop = dropOf(value);
    else if (option == "--keep")
      arguments.keep = value;
    else if (option == "--from")
      arguments.from = value;
    else if (option == "--trace")
      arguments.run.trace = value;
    else
      throw std::invalid_argument("unknown option " + option);
  }
  e.app = arguments.run.app;
  return arguments;
}

// States are laid out in memory when a tmpfs is at hand.
std::filesystem::path temporaryParent() {
  const std::filesystem::path memory = "/dev/shm";
  return ::access(memory.c_str(), W_OK) == 0 ? memory : std::filesystem::temp_directory_path();
}

// The recording of an earlier run kept with --keep, or a new one.
RecordedRun recording(Arguments& arguments, const std::filesystem::path& work) {
  if (arguments.from) {
    std::ifstream about(*arguments.from / "about");
    RecordedRun run;
    std::size_t batches = 0;
    if (!(about >> run.home >> batches))
      throw std::runtime_error("no run kept in " + arguments.from->string());
    run.batches = plannedBatches(batches);
    run.records = readRecording(*arguments.from / "recording");
    return run;
  }
  arguments.run.work = arguments.keep ? *arguments.keep : work;
  std::filesystem::create_directories(arguments.run.work);
  RecordedRun run = recordRun(arguments.run);
  std::ofstream(arguments.run.work / "about") << run.home << " " << run.batches.size() << "\n";
  return run;
}

int main(int argc, char** argv) {
  Arguments arguments = parse(argc, argv);
  const test::TempDir temporary(temporaryParent());
  const std::filesystem::path& work = temporary.path();
  int status = 2;
  try {
    const auto started = std::chrono::steady_clock::now();
    const RecordedRun run = recording(arguments, work);
    const double recorded =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::cout << "recording: " << run.records.size() << " operations, " << run.batches.size()
              << " batches acknowledged, " << recorded << " s\n";
    for (const auto& [name, n] : countByOperation(run.records))
      std::cout << "  " << name << " " << n << "\n";
    arguments.exploration.work = work;
    status = explore(run, arguments.exploration) ? 0 : 1;
  } catch (const std::exception& error) {
    std::cerr << "crash_explore: " << error.what() << "\n";
  }
  return status;
}

}  // namespace
}  // namespace dovra::crash

int main(int argc, char** argv) {
  try {
    return dovra::crash::main(argc, argv);
  } catch (const std::invalid_argument& error) {
    std::cerr << "crash_explore: " << error.what() << "\n";
    return 2;
  }
}

#pragma once

// One exploration of a recording: the planned crash states laid out and
// checked in worker processes, a sample of them given to the app itself,
// and the figures printed.
//
// Failures: explore throws std::runtime_error when the recording cannot be
// followed or the app cannot be started; a broken promise is a finding,
// printed, and makes explore return false.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "tests/crash/recorded_run.h"

namespace dovra::crash {

// A sync the model treats as never made, to show that the checks fail
// without it: the month folder's after the raw file's rename, the raw
// file's before it, or SQLite's of the database and its journal.
enum class Drop { none, monthFolderSync, rawFileSync, databaseSync };
// From "month-folder-sync", "raw-file-sync", "database-sync"; throws
// std::invalid_argument for anything else.
Drop dropOf(const std::string& name);

struct Exploration {
  std::size_t states = 10000;
  std::uint64_t seed = 1;
  std::size_t restarts = 10;  // states the app is started on
  std::size_t jobs = 4;       // worker processes
  Drop drop = Drop::none;
  std::filesystem::path app;
  std::filesystem::path work;  // an empty folder for the laid-out states
};

// True when every state kept every promise.
bool explore(const RecordedRun& run, const Exploration& exploration);

}  // namespace dovra::crash

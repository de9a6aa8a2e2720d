#pragma once

// The parts of dovra-data, the command-line tool over a Dovra data folder:
// opening its database for reading, the output folder and progress bar that
// the commands share, and the three commands.
//
// Single-threaded. Anything the user should hear about is thrown as Failure,
// whose text is the one line main prints after "dovra-data: ".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/one_line.h"
#include "reading/reader.h"

namespace dovra::data {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::filesystem::path data;  // the data folder
  std::optional<std::filesystem::path> out;
  std::optional<std::string> type;
  std::optional<std::string> device;  // a phone: its batches' device text
  std::optional<std::int64_t> since;  // milliseconds since the epoch, UTC
  std::optional<std::int64_t> until;
  bool json = false;
};

// Throws Failure when the data folder or its database file is missing.
void requireDatabase(const std::filesystem::path& dataFolder);

// The data folder's database, opened read-only. Throws Failure when the
// folder or the database file is missing (nothing is ever created), or the
// database cannot be opened.
Reader openReader(const std::filesystem::path& dataFolder);

// The Failure that explains `error`, raised by opening the database `file`.
Failure openFailure(const DovraError& error, const std::filesystem::path& file);

// The Failure that explains `error`, raised by a read of the database `file`.
Failure readFailure(const DovraError& error, const std::filesystem::path& file);

// A bar on standard error for long work: drawn only once the work has run
// for a second and only when standard error is a terminal, redrawn at most
// ten times a second, wiped when the object goes.
class Progress {
 public:
  Progress(std::string label, std::uint64_t total);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void advance(std::uint64_t by = 1);

 private:
  void draw();

  std::string label_;
  std::uint64_t total_;
  std::uint64_t checkEvery_;
  std::uint64_t done_ = 0;
  std::uint64_t sinceCheck_ = 0;
  bool terminal_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
};

// Makes `folder` ready for new files: created when missing. Throws Failure
// when it exists and is not an empty folder, or when it is or lies inside
// the data folder `data`.
void prepareOutput(const std::filesystem::path& folder, const std::filesystem::path& data);

// Text from the phone reaches the terminal through oneLine (base/one_line.h),
// the rule the data window shows it by.

// `text` as a JSON string with its quotes: the characters oneLine escapes
// written as \uNNNN, and each ill-formed UTF-8 byte as \uFFFD, so that it
// stays valid JSON.
std::string jsonText(std::string_view text);

// The terminal columns of UTF-8 `text` as the C library counts them in its
// built-in C.UTF-8 locale (two for East Asian wide characters and emoji,
// none for combining marks), whatever the user's locale. A character it
// has no width for, and an ill-formed byte, count one column.
std::size_t displayWidth(std::string_view text);

// A byte count as a person reads it, e.g. "4.2 MiB".
std::string humanSize(std::uintmax_t bytes);

int summary(const Options& options);
int exportSamples(const Options& options);
int rebuild(const Options& options);

}  // namespace dovra::data

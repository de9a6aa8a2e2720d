#pragma once

// The parts of dovra-data, the command-line tool over a Dovra data folder:
// a read-only view of its database, the output folder and progress bar that
// the commands share, and the three commands.
//
// Single-threaded. Anything the user should hear about is thrown as Failure,
// whose text is the one line main prints after "dovra-data: ".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace dovra::data {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Options {
  std::filesystem::path data;  // the data folder
  std::optional<std::filesystem::path> out;
  std::optional<std::string> type;
  std::optional<std::string> since;  // start_at >= since, compared as text
  std::optional<std::string> until;  // start_at < until, compared as text
  bool json = false;
};

// The data folder's database, opened read-only with a busy timeout of 3000
// ms, so a commit of the running app is waited for, but never longer.
// Nothing is ever created: a missing folder or file is a Failure.
class Database {
 public:
  explicit Database(const std::filesystem::path& dataFolder);
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  const std::filesystem::path& file() const { return file_; }

  // Runs statements that return no rows, such as BEGIN and COMMIT.
  void exec(const char* sql);

  // Throws the Failure that explains SQLite's result `code`.
  [[noreturn]] void fail(int code) const;

  class Query;
  Query query(const std::string& sql);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };

  std::filesystem::path file_;
  std::unique_ptr<sqlite3, Close> db_;
};

// One prepared statement of a Database, which must outlive it. Column
// accessors are valid after step() returned true.
class Database::Query {
 public:
  enum class Kind { null, integer, real, text };

  // Takes ownership of `statement`.
  Query(Database& database, sqlite3_stmt* statement);

  Query& bind(int index, const std::string& text);
  // True for a row, false when done. Throws Failure (locked, damaged, ...).
  bool step();

  int columns() const;
  std::string name(int column) const;
  Kind kind(int column) const;
  // Empty for NULL; the bytes stay valid until the next step.
  std::string_view text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;

 private:
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const;
  };

  Database* database_;
  std::unique_ptr<sqlite3_stmt, Finalize> statement_;
};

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


// A byte count as a person reads it, e.g. "4.2 MiB".
std::string humanSize(std::uintmax_t bytes);

int summary(const Options& options);
int exportSamples(const Options& options);
int rebuild(const Options& options);

}  // namespace dovra::data

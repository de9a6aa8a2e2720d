#pragma once

// The data folder's database and raw batch archive.
//
// Threading: no lock of its own. Construct on any thread, then use from one
// thread at a time (the receiver's queue in the product).
// Failures: DovraError::database for any SQLite failure, DovraError::invalid
// for a refused batch, std::filesystem::filesystem_error for the file system,
// JsonError for a batch that does not decode. Nothing is logged.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/bytes.h"
#include "storage/error.h"

struct sqlite3;

namespace dovra {

class Storage {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Arguments = std::vector<std::optional<std::string>>;

  // Creates "db" (and any missing folder above it) inside `directory`, opens
  // or creates "db/health.sqlite3", sets the busy timeout and the durable
  // synchronous level, and runs the schema script. On failure nothing stays
  // open. `clock` gives the receipt time of each batch; tests inject one.
  explicit Storage(std::filesystem::path directory,
                   Clock clock = [] { return std::chrono::system_clock::now(); });
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

  // Prepares the first statement of `sql`, binds `arguments` as text (absent
  // ones as NULL) to parameters 1, 2, ..., steps once and returns column 0 of
  // the first row, or nothing for no row or NULL. Throws DovraError::database.
  std::optional<std::string> run(const std::string& sql, const Arguments& arguments = {});

  // Stores one batch given as its JSON bytes, in one transaction, with its
  // exact bytes kept as a raw file. A batch already stored with the same
  // bytes is accepted without change.
  void ingest(ByteView bytes);

  // The schema script run at construction.
  static const char* const kSchema;

 private:
  std::filesystem::path directory_;
  Clock clock_;
  sqlite3* db_ = nullptr;
};

}  // namespace dovra

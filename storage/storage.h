#pragma once

// The data folder's database and raw batch archive, as the receiver writes
// them. (The read side reads them through Reader, reading/reader.h.)
//
// Threading: no lock of its own. Construct on any thread, then use from one
// thread at a time (the receiver's queue in the product).
// Failures: everything throws DovraError, whose reason() says why: kind
// invalid for a refused batch, database for SQLite, files for the file
// system. Nothing is logged.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "storage/error.h"
#include "storage/sqlite.h"

namespace dovra {

// What ingest did with a batch it accepted.
struct IngestOutcome {
  enum Status {
    stored,         // its rows and its raw file were written
    alreadyStored,  // the same id with the same bytes came before: nothing was written
  };
  Status status = stored;
  // The batch's own counts; for alreadyStored, what the earlier call stored.
  std::size_t samples = 0;
  std::size_t deletions = 0;
  std::string device;  // the phone that sent it: its device text, as sent

  bool operator==(const IngestOutcome&) const = default;
};

class Storage {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using Arguments = std::vector<std::optional<std::string>>;

  // Creates "db" (and any missing folder above it) inside `directory`,
  // removes what raw-file writes killed midway left in the month folders
  // (removeLeftoverRawWrites), opens or creates "db/health.sqlite3", sets
  // the busy timeout and the durable synchronous level, and runs the schema
  // script. On failure nothing stays open. `clock` gives the receipt time of
  // each batch; tests inject one.
  explicit Storage(
      std::filesystem::path directory,
      Clock clock = [] { return std::chrono::system_clock::now(); });
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

  // Prepares the first statement of `sql`, binds `arguments` as text (absent
  // ones as NULL) to parameters 1, 2, ..., steps once and returns column 0 of
  // the first row, or nothing for no row or NULL. Texts go in and come out
  // whole, with their length, a NUL inside included; what comes out has each
  // ill-formed UTF-8 stretch replaced by U+FFFD. Throws DovraError::database.
  std::optional<std::string> run(const std::string& sql, const Arguments& arguments = {});

  // Stores one batch given as its JSON bytes, in one transaction, with its
  // exact bytes kept as a raw file whose modification time is the batch's
  // receipt time (to the millisecond). A batch already stored with the same
  // bytes is accepted without change. A refused batch throws kind invalid
  // (notJson, wrongSchema, badBatchId, conflictingBytes) and leaves no trace;
  // a failure of the data folder throws kind database or files, rolls back
  // every row, and may leave the raw file written.
  IngestOutcome ingest(ByteView bytes);

  // The number of live samples, and of tombstones. Throws DovraError.
  std::int64_t sampleCount();
  std::int64_t tombstoneCount();

  // The receipt time of the newest stored batch, or nothing when there is
  // none or its text does not read as a time. Throws DovraError.
  std::optional<std::chrono::system_clock::time_point> lastReceipt();
  // The newest receipt time of each phone (its batches' device text, "" for
  // none), in one statement over ingest_batches.
  std::map<std::string, std::chrono::system_clock::time_point> phoneReceipts();

  // The schema script run at construction.
  static const char* const kSchema;

 private:
  std::filesystem::path directory_;
  Clock clock_;
  sqlite::Connection db_;
};

}  // namespace dovra

#pragma once

// The read side of a data folder: typed queries over its database for the
// tools (dovra-data's summary and export) and whatever else only looks.
//
// The database is opened read-only and nothing is ever created: the folder
// stays as it was. Every read waits for another connection's lock up to the
// shared busy timeout, and no read transaction is held for longer than one
// call (export's rows come in chunks, each its own short transaction), so
// the app's commits are never held off for long.
//
// Threading: no lock of its own; use from one thread at a time.
// Failures: DovraError of kind database; its reason says why (locked past
// the busy timeout, damaged, a write cut short by a crash, ...).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dovra {

struct TypeSummary {
  std::string type;
  std::int64_t count = 0;
  std::string firstStart, lastStart;  // start times, as stored

  bool operator==(const TypeSummary&) const = default;
};

struct DataSummary {
  std::int64_t batches = 0;
  std::optional<std::string> lastReceipt;  // the newest received_at, as stored
  std::int64_t tombstones = 0;
  std::int64_t samples = 0;
  std::vector<TypeSummary> types;  // in type order

  bool operator==(const DataSummary&) const = default;
};

// Where and when one batch was stored, as its row says.
struct StoredBatch {
  std::string batchId;
  std::string receivedAt;
  std::string rawPath;

  bool operator==(const StoredBatch&) const = default;
};

// Samples by start time, compared as text: start_at >= since, < until.
struct StartRange {
  std::optional<std::string> since;
  std::optional<std::string> until;
};

// One row of the samples table, all its columns in table order. Valid only
// during the call that hands it over.
class SampleRow {
 public:
  enum class Kind { null, integer, real, text };

  int columns() const;
  Kind kind(int column) const;
  // Empty for NULL; the bytes stay valid as long as the row.
  std::string_view text(int column) const;
  std::int64_t integer(int column) const;
  double real(int column) const;

 private:
  friend class DataReader;
  explicit SampleRow(sqlite3_stmt* statement) : statement_(statement) {}

  sqlite3_stmt* statement_;
};

class DataReader {
 public:
  using EachSample = std::function<void(const SampleRow&)>;

  // Rows per chunk of forEachSample.
  static constexpr int kChunkRows = 5000;

  // Index entries counted per transaction by summary().
  static constexpr int kCountChunk = 50000;

  // Opens the database of the data folder `dataFolder` read-only. Tests may
  // count in smaller chunks.
  explicit DataReader(const std::filesystem::path& dataFolder, int countChunk = kCountChunk);
  ~DataReader();
  DataReader(const DataReader&) = delete;
  DataReader& operator=(const DataReader&) = delete;

  // The database file.
  const std::filesystem::path& file() const { return file_; }

  // Batches, tombstones, and samples per type. Each figure is read in short
  // transactions (a type's samples are counted kCountChunk index entries at
  // a time), so a batch stored meanwhile may show in some figures and not in
  // others; `samples` is always the sum of the types' counts.
  DataSummary summary();

  // Every stored batch, in batch id order, read in one statement.
  std::vector<StoredBatch> batches();

  // Every sample type there is, in order, one index seek per type.
  std::vector<std::string> sampleTypes();

  // The samples of `type` (of any type when absent) within `range`.
  std::uint64_t sampleCount(const std::optional<std::string>& type, const StartRange& range);

  // The column names of the samples table, in table order.
  std::vector<std::string> sampleColumns();

  // Hands every sample of `type` within `range` to `each`, in (start_at,
  // uuid) order, kChunkRows at a time; returns how many there were. What
  // `each` throws ends the reading and comes out of here.
  std::uint64_t forEachSample(const std::string& type, const StartRange& range,
                              const EachSample& each);

 private:
  struct Close {
    void operator()(sqlite3* db) const;
  };

  std::int64_t countSamples(const std::string& type);
  // Hands every sample type to `each`, in order, without holding a read
  // transaction while `each` runs; what `each` throws comes out of here.
  void forEachType(const std::function<void(const std::string&)>& each);

  std::filesystem::path file_;
  std::unique_ptr<sqlite3, Close> db_;
  int countChunk_;
};

}  // namespace dovra

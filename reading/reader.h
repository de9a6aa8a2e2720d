#pragma once

// The read side of a data folder: the one read-only connection to its
// database and the typed queries over it, for dovra-data (summary, export,
// the batches a rebuild compares with), the data window's history and
// deletions, and the day cache, which reads its samples through the same
// connection (connection()).
//
// The database is opened read-only and nothing is ever created: the folder
// stays as it was. Every read waits for another connection's lock up to the
// edge's busy timeout (sqlite::kBusyTimeout), and no read transaction is
// held for longer than one call or one chunk of kChunkRows rows, so the
// app's commits are never held off for long (a long read would hold off
// the receiver's commit past its busy timeout and make a batch fail).
//
// Times: instants are milliseconds since the epoch (UTC).
//
// Threading: no lock of its own; use from one thread at a time.
// Failures: DovraError of kind database; its reason says why (no database,
// locked past the busy timeout, damaged, a write cut short by a crash, ...).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reading/series.h"
#include "storage/error.h"
#include "storage/sqlite.h"

namespace dovra {

struct TypeSummary {
  std::string type;
  std::int64_t count = 0;
  std::string firstStart, lastStart;  // start times, as stored

  bool operator==(const TypeSummary&) const = default;
};

// One phone (reading/series.h: its batches' device text) as its batches say.
struct PhoneSummary {
  std::string device;  // as sent, "" for none: show it escaped
  std::int64_t batches = 0;
  std::string lastReceipt;   // its newest received_at, as stored
  std::int64_t samples = 0;  // the samples its batches last wrote (summary() only)

  bool operator==(const PhoneSummary&) const = default;
};

struct DataSummary {
  std::int64_t batches = 0;
  std::optional<std::string> lastReceipt;  // the newest received_at, as stored
  std::int64_t tombstones = 0;
  std::int64_t samples = 0;
  std::vector<TypeSummary> types;    // in type order
  std::vector<PhoneSummary> phones;  // newest receipt first, then by name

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

// One stored batch, as the history lists it.
struct BatchRow {
  std::string batchId;
  std::string receivedAt;          // as stored
  std::optional<Millis> received;  // parsed
  std::string device;              // empty when the phone sent none
  std::int64_t samples = 0, deletions = 0;
  // Nothing when no regular file is there (storage/raw_archive.h: at its
  // stored path, or moved with the data folder).
  std::optional<std::uintmax_t> rawBytes;
  // Its row in the database, which never changes (the history's pages
  // fetch rows by it).
  std::int64_t rowid = 0;
};

// Where a page of the history ends; pass it back for the next page.
struct BatchCursor {
  std::string receivedAt;
  std::string batchId;
};

struct DeletionCount {
  std::string type;  // empty when the tombstone carries none
  std::int64_t count = 0;
};

struct Deletion {
  std::string uuid, type, deletedAt;
};

// One row of the samples table, all its columns in table order. Valid only
// during the call that hands it over.
class SampleRow {
 public:
  using Kind = sqlite::Statement::Kind;

  int columns() const { return row_.columns(); }
  Kind kind(int column) const { return row_.kind(column); }
  // Empty for NULL; all its bytes, a NUL included; valid as long as the row.
  std::string_view text(int column) const { return row_.text(column); }
  std::int64_t integer(int column) const { return row_.integer(column); }
  double real(int column) const { return row_.real(column); }

 private:
  friend class Reader;
  explicit SampleRow(const sqlite::Statement& row) : row_(row) {}

  const sqlite::Statement& row_;
};

class Reader {
 public:
  using EachSample = std::function<void(const SampleRow&)>;

  // Rows per read transaction of every chunked read of the read side: the
  // samples of forEachSample, and the day cache's reads of the database.
  static constexpr int kChunkRows = 5000;

  // Index entries counted per transaction by summary().
  static constexpr int kCountChunk = 50000;

  // Opens the database of the data folder `dataFolder` read-only. Tests may
  // count in smaller chunks.
  explicit Reader(const std::filesystem::path& dataFolder, int countChunk = kCountChunk);
  // Stays where it is: the day cache holds on to its connection.
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  const std::filesystem::path& dataFolder() const { return dataFolder_; }
  // The database file.
  const std::filesystem::path& file() const { return file_; }
  // The read-only connection, for the day cache's own reads of the
  // database; the same thread rules hold.
  sqlite::Connection& connection() { return db_; }

  // Batches, tombstones, and samples per type. Each figure is read in short
  // transactions (a type's samples are counted kCountChunk index entries at
  // a time), so a batch stored meanwhile may show in some figures and not in
  // others; `samples` is always the sum of the types' counts, and the
  // phones' sample counts (read kCountChunk rowids per statement) may differ
  // from it by such a batch.
  DataSummary summary();

  // Every phone that sent a batch, newest receipt first (then by name),
  // without sample counts; one statement over ingest_batches.
  std::vector<PhoneSummary> phones();
  // The batch ids of the phone `device`, in one statement.
  std::vector<std::string> batchIdsOf(const std::string& device);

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

  // One page of the history: newest first (received_at, then batch id,
  // both descending), at most `limit`, after `cursor` when given. There is
  // no index on received_at, so each page is a top-N sort of the table.
  // Only the phone's batches when one is given.
  std::vector<BatchRow> newestBatches(const std::optional<BatchCursor>& after, int limit,
                                      const PhoneChoice& phone = {});
  // The batches of `rowids`, in that order; a rowid with no batch is left
  // out. A few short reads, kInListKeys rowids each.
  std::vector<BatchRow> batchesAt(const std::vector<std::int64_t>& rowids);
  std::int64_t batchCount();

  // Tombstones per type, most first; the newest `limit` tombstones. Only
  // those the phone's batches sent when one is given.
  std::vector<DeletionCount> deletionsByType(const PhoneChoice& phone = {});
  std::vector<Deletion> newestDeletions(int limit, const PhoneChoice& phone = {});

 private:
  // Per phone, the samples its batches last wrote.
  void countPhoneSamples(std::vector<PhoneSummary>& phones);
  std::int64_t countSamples(const std::string& type);
  // Hands every sample type to `each`, in order, without holding a read
  // transaction while `each` runs; what `each` throws comes out of here.
  void forEachType(const std::function<void(const std::string&)>& each);
  BatchRow batchRow(const sqlite::Statement& row) const;

  std::filesystem::path dataFolder_, file_;
  sqlite::Connection db_;
  int countChunk_;
};

}  // namespace dovra

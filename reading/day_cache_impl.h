#pragma once

// What the day cache's sources share: the open cache, its statements' SQL,
// and one sample as the cache counts it. Only for reading/day_cache*.cpp.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "reading/day_cache.h"
#include "reading/time_text.h"
#include "storage/sqlite.h"

namespace dovra {

// A failure of the cache file itself (never of the database): the cache is
// thrown away and made anew.
struct CacheFailure {};

// A failure of the database met while working on the cache: passed on as
// the DovraError it is.
struct DatabaseFailure {
  DovraError error;
};

// Runs `work`, which touches only the cache, turning its DovraError into
// CacheFailure.
template <class Work>
auto onCache(Work&& work) {
  try {
    return work();
  } catch (const DovraError&) {
    throw CacheFailure{};
  }
}

// Runs `work`, which reads the database inside work on the cache.
template <class Work>
auto onDatabase(Work&& work) {
  try {
    return work();
  } catch (const DovraError& error) {
    throw DatabaseFailure{error};
  }
}

// One sample as read from the database, in the terms the cache counts.
struct SampleFacts {
  std::string uuid, type;
  std::optional<Millis> start, end;
  std::optional<double> value;
  bool textual = false;  // carries a text value
  std::optional<std::string> unit;
  std::string source;      // "" for none, else "=" + source_name: no name is its own source
  std::string batch;       // the batch that last wrote it
  std::int64_t phone = 0;  // the cache's id of that batch's phone, set by Impl::placePhones

  // The local days it counts on: by start for sums and ranges, by end for
  // durations (which also need a start). Worked out once, by readFacts: a
  // build asks for each several times per sample.
  std::optional<Millis> startDay, endDay;
};

// The columns of `samples` that SampleFacts reads, in this order.
inline constexpr const char* kFactColumns =
    "uuid, type, start_at, end_at, value, value_text IS NOT NULL, unit, source_name, batch_id";
// The days are looked up in `days`, which learns those it did not know.
SampleFacts readFacts(const sqlite::Statement& statement, timetext::LocalDays& days);
// The same into `facts`, whose texts keep their buffers from row to row.
void readFacts(const sqlite::Statement& statement, timetext::LocalDays& days, SampleFacts& facts);

// The aggregates of one (type, day, phone, source) bucket. Sums and ranges count
// samples by start day (n, vn, vsum, vmin, vmax, and the first and last
// start, smin and smax, which the type list shows), durations by end day
// (en, covered): one row holds both, as a type's kind can change with its
// values.
struct DayTotals {
  std::int64_t n = 0, vn = 0, en = 0;
  double vsum = 0, vmin = 0, vmax = 0;
  std::int64_t covered = 0;
  Millis smin = 0, smax = 0;  // meaningful when n > 0

  void addStart(Millis start, std::optional<double> value);
  void addEnd(Millis covered);
};

using DayKey =
    std::tuple<std::int64_t, Millis, std::int64_t, std::string>;  // type, day, phone, source
using DayMap = std::map<DayKey, DayTotals>;

// Adds `facts` of type `typeId` into `days`, only for the days in `only`
// when given ((type id, day) pairs).
void count(DayMap& days, std::int64_t typeId, const SampleFacts& facts,
           const std::set<std::pair<std::int64_t, Millis>>* only = nullptr);

// Adds samples into `days` as count() does, remembering the buckets it
// added to last: a scan meets one type, day, phone and source many times
// in a row, and then finds the bucket without a lookup.
class DayCounter {
 public:
  explicit DayCounter(DayMap& days) : days_(days) {}
  void add(std::int64_t typeId, const SampleFacts& facts);

 private:
  struct Last {
    DayKey key;
    DayTotals* totals = nullptr;  // nodes of a map stay where they are
  };
  DayTotals& bucket(Last& last, std::int64_t typeId, Millis day, const SampleFacts& facts);

  DayMap& days_;
  Last start_, end_;
};

// A sample as the cache remembers it.
struct Entry {
  std::string uuid;
  std::int64_t typeId = 0, phoneId = 0;
  std::optional<Millis> sday, eday;
  std::optional<std::string> unit;
  bool numeric = false, textual = false;
};

Entry entryOf(const SampleFacts& facts, std::int64_t typeId);
// The same into `entry`, whose texts keep their buffers.
void fillEntry(Entry& entry, const SampleFacts& facts, std::int64_t typeId);

// Changes of the per-type counts of each phone, written once per transaction.
struct Counts {
  struct Type {
    std::int64_t count = 0, unparsedStart = 0, unparsedSpan = 0, numeric = 0, textual = 0;
  };
  std::map<std::pair<std::int64_t, std::int64_t>, Type> types;  // (type id, phone id)
  std::map<std::tuple<std::int64_t, std::int64_t, std::string>, std::int64_t> units;

  void add(const Entry& entry, int sign);  // sign: +1 or -1
  void write(sqlite::Connection& cache) const;

 private:
  // The unit counted last, found again without a lookup.
  std::tuple<std::int64_t, std::int64_t, std::string> lastUnitKey_;
  std::int64_t* lastUnit_ = nullptr;
};

// Writes entries into the cache: its samples, and spans for one that ends
// on another day than it starts. Plain inserts: the cache's samples are
// keyed by nothing (appending is what makes a build fast), so whoever
// writes a uuid has taken out its earlier entry first.
// Entries are written kRows at a time, one statement each: flush() writes
// the rest, and must come before the transaction commits.
class EntryWriter {
 public:
  explicit EntryWriter(sqlite::Connection& cache);
  void write(const Entry& entry);
  void flush();

 private:
  static constexpr std::size_t kRows = 50;
  static constexpr int kColumns = 8;  // of the cache's samples table
  void bindRow(sqlite::Statement& statement, int first, const Entry& entry);

  sqlite::Statement rows_, row_, span_;
  std::vector<Entry> pending_;  // kept at kRows, their texts' buffers reused
  std::size_t held_ = 0;        // how many of pending_ wait
};

// Writes `days` into the cache: added to what is there (merge) or as new rows.
void writeDays(sqlite::Connection& cache, const DayMap& days, bool merge);

// The cache's page cache while it scans and applies: a build touches
// pages all over the file.
inline constexpr const char* kScanCacheSize = "PRAGMA cache_size=-32768";
// The cache's indexes of samples, by uuid and by type and day, made when a
// build's scan ends.
extern const char* const kSampleIndexes;
// The batch id of the row `rowid` of ingest_batches; nothing when there is no
// such row.
std::optional<std::string> batchIdAt(sqlite::Connection& db, const std::string& rowid);

// Type ids already looked up, by type, for the span of one cache transaction.
using TypeIds = std::map<std::string, std::int64_t>;
// Phone ids by batch id.
using PhoneIds = std::unordered_map<std::string, std::int64_t>;

// Makes the cache folder of `file` when missing, checks that folder (the
// user's own, others may not write) and the file (not a link, a regular
// file of the user's, mode 0600), all on open descriptors, and creates the
// file when missing. Throws CacheRefused. Never follows a symlink in place
// of either.
void prepareCacheFile(const std::filesystem::path& file, uid_t user);

struct DayCache::Impl {
  std::filesystem::path folder, file, database, dataFolder;
  sqlite::Connection& db;  // the reader's, read-only; not owned
  uid_t user;              // whose the folder and file must be
  int scanRows;            // samples per chunk of a build's scan
  sqlite::Connection cache;
  // The phone id of each batch up to the one a build noted when it began
  // (the cache's batches table holds them by then): a sample written by
  // none of them is left to the batch that wrote it. Filled when a build's
  // scan starts or resumes, emptied when it ends or the cache is opened anew.
  PhoneIds scanPhones;
  // The local days met, kept while the zone stays: a zone change opens the
  // cache anew, which forgets them.
  timetext::LocalDays localDays;

  // Opens the cache file, replacing one that is damaged or belongs to
  // another database or zone. Throws CacheFailure, or CacheRefused for a
  // folder or file that may not hold a cache.
  void open();
  // Deletes the cache file and opens a new, empty one.
  void reset();
  std::optional<std::string> meta(const char* key);
  void setMeta(const char* key, const std::string& value);
  // The id of `type`, made when new; looked up in the cache only when
  // `known` does not have it yet.
  std::int64_t typeId(const std::string& type, TypeIds& known);

  // Sets each sample's phone from its batch, from the database, the phone
  // made in the cache when new and
  // kept in `local`, which must not outlive the cache transaction that
  // writes what `facts` count (a phone it made is gone if that rolls back).
  void placePhones(std::vector<SampleFacts>& facts, PhoneIds& local);
  // The cache's id of the phone `device`, or nothing when it has none.
  std::optional<std::int64_t> phoneIdOf(const std::string& device);

  // day_cache_refresh.cpp
  bool build(const Progress& progress, std::int64_t& done, std::int64_t total);
  // One chunk of the build's scan, in one cache transaction; false once the
  // scan has reached the end of the samples.
  bool scanChunk(std::int64_t& done);
  bool apply(const Progress& progress, std::int64_t& done, std::int64_t total);
  void syncBatchOrder();
};

}  // namespace dovra

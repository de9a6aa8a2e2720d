#pragma once

// What the data window and dovra-data read from a data folder: the sample
// types, daily series, the stored batches and the deletions, as typed rows.
//
// The database is opened read-only and never changed; every query is one
// short read transaction (a long read would hold off the receiver's commit
// past its busy timeout and make a batch fail). Series and the type list come
// from the derived day cache (storage/day_cache.h) once it is built; before
// that, series() and types() say so instead of scanning the whole table.
//
// Times: instants are milliseconds since the epoch (UTC). Days are local days
// of the computer's time zone, named by the instant of their local midnight.
//
// Threading: no lock of its own; one thread at a time (the window uses its
// own on a worker thread). Failures: DovraError (kind database).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reading/cache_problem.h"
#include "reading/sample_kinds.h"

namespace dovra {

using Millis = std::int64_t;  // since the epoch, UTC

struct TypeInfo {
  std::string type;  // as stored, from the phone: show it escaped
  std::string name;  // readable name (心率) or the type text itself
  Aggregate how = Aggregate::range;
  std::int64_t count = 0;                       // samples
  std::optional<Millis> firstStart, lastStart;  // parsed start times
  std::string unit;                             // the most common unit; empty when none
};

// One local day (or week, or month after rollUp) of one type.
struct Bucket {
  Millis start = 0;  // local midnight of its first day
  Millis end = 0;    // local midnight after its last day (23/24/25 h per day)
  std::int64_t samples = 0;
  // sum: the largest source's sum (value), with every source's sum in
  //      `sources`, largest first (a phone and a watch both count steps,
  //      so adding them would count twice; samples without a source name
  //      are one more source, named "");
  // range: minimum, average (value) and maximum;
  // duration: milliseconds covered (value), samples counted on the day
  //      they end.
  // For sum and duration, min and max equal value. For range, `samples`
  // counts the samples with a value, so that averages roll up weighted.
  double value = 0, min = 0, max = 0;
  std::vector<std::pair<std::string, double>> sources;
};

struct Series {
  std::string type;
  Aggregate how = Aggregate::range;
  std::string unit;
  std::vector<Bucket> buckets;  // oldest first; days without samples absent
  std::int64_t unparsed = 0;    // samples left out: their time did not parse
};

enum class Grain { day, week, month };

// Days, then weeks, then months, so that [from, to) has at most about
// `maxPoints` buckets.
Grain grainFor(Millis from, Millis to, int maxPoints = 400);
// Merges daily buckets into weeks (starting Monday) or months, as the
// aggregate asks (sums add per source, ranges combine, durations add); days
// stay as they are.
std::vector<Bucket> rollUp(std::vector<Bucket> days, Aggregate how, Grain grain);

// The spans a chart offers, in days; 0 is everything stored.
inline constexpr int kSpans[] = {7, 30, 90, 365, 0};

// The local days [from, to) that `spanDays` days cover, up to the day of
// `type`'s last sample when that is before `today`, else up to the day of
// `today`; for 0, from the first to the last sample of `type`, or nothing
// when it has no parsed time.
std::optional<std::pair<Millis, Millis>> spanOf(int spanDays, Millis today, const TypeInfo& type);
// spanOf, or the day of `today` when that gives nothing.
std::pair<Millis, Millis> chartSpan(int spanDays, Millis today, const TypeInfo& type);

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
  // Its row in the database, which never changes (a member added to the
  // first form of this header: the history's pages fetch rows by it).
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

class DataView {
 public:
  // Opens the database of `dataFolder` read-only. `cacheFolder` holds the
  // day cache (DayCache::defaultFolder() in the product). Throws DovraError
  // when there is no database or it cannot be opened.
  DataView(const std::filesystem::path& dataFolder, const std::filesystem::path& cacheFolder);
  ~DataView();
  DataView(const DataView&) = delete;
  DataView& operator=(const DataView&) = delete;

  // Brings the day cache up to date with the database: builds it when there
  // is none (or it belongs to another database or zone), otherwise applies
  // the batches stored since. `progress` gets (done, total) now and then and
  // returns false to stop early (the cache stays valid, just behind).
  // Returns true when the cache is current; false as well when the cache
  // folder cannot hold a cache (the history reads without one, and
  // cacheProblem() says why), also when that shows midway.
  bool refresh(const std::function<bool(std::int64_t done, std::int64_t total)>& progress = {});
  bool cacheReady() const;
  // Why there is no cache, once the cache folder was found unable to hold one.
  const std::optional<CacheProblem>& cacheProblem() const;

  // From the cache; empty before the first refresh().
  std::vector<TypeInfo> types();
  // Daily buckets of `type` whose days overlap [from, to); from the cache.
  Series series(const std::string& type, Millis from, Millis to);

  // Newest first (received_at, then batch id, both descending), at most
  // `limit`, after `cursor` when given.
  std::vector<BatchRow> batches(const std::optional<BatchCursor>& after, int limit);
  std::int64_t batchCount();

  // Tombstones per type, most first; the newest `limit` tombstones.
  std::vector<DeletionCount> deletionsByType();
  std::vector<Deletion> newestDeletions(int limit);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace dovra

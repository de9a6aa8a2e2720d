#pragma once

// What the data window reads from a data folder: its Reader (the one
// read-only connection and the typed queries) plus the derived day cache
// that series and the type list come from (reading/day_cache.h), which reads
// the database through that same connection. Before the cache is built,
// series() and types() say so instead of scanning the whole table; without
// a cache at all (a folder that cannot hold one) the history still reads.
//
// Threading: no lock of its own; one thread at a time (the window uses its
// own on a worker thread). Failures: DovraError (kind database).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "reading/cache_problem.h"
#include "reading/day_cache.h"
#include "reading/reader.h"
#include "reading/series.h"

namespace dovra {

class DataView {
 public:
  // Opens the database of `dataFolder` read-only. `cacheFolder` holds the
  // day cache (DayCache::defaultFolder() in the product); a first build of
  // it reads `scanRows` samples per transaction (fewer in the tests, so
  // that a few samples take several). Throws DovraError when there is no
  // database or it cannot be opened.
  DataView(const std::filesystem::path& dataFolder, const std::filesystem::path& cacheFolder,
           int scanRows = DayCache::kScanRows);
  ~DataView();
  DataView(const DataView&) = delete;
  DataView& operator=(const DataView&) = delete;

  // The reader under the view, for the queries that need no cache.
  Reader& reader() { return reader_; }

  // Brings the day cache up to date with the database: builds it when there
  // is none (or it belongs to another database or zone), otherwise applies
  // the batches stored since. `progress` gets (done, total) now and then and
  // returns false to stop early (the cache stays valid, just behind).
  // Returns true when the cache is current; false as well when the cache
  // folder cannot hold a cache (the history reads without one, and
  // cacheProblem() says why), also when that shows midway.
  bool refresh(const std::function<bool(std::int64_t done, std::int64_t total)>& progress = {});
  bool cacheReady() const;
  // As DayCache::batchesBehind; nothing when there is no cache.
  std::optional<std::int64_t> cacheBehind();
  // Why there is no cache, once the cache folder was found unable to hold one.
  const std::optional<CacheProblem>& cacheProblem() const;

  // Every phone that sent a batch, newest receipt first (no sample counts):
  // from the cache's batch order, else one statement over ingest_batches.
  std::vector<PhoneSummary> phones();

  // From the cache; empty before the first refresh(). The types the phone
  // has, every phone's when none is given.
  std::vector<TypeInfo> types(const PhoneChoice& phone = {});
  // Daily buckets of `type` whose days overlap [from, to); from the cache.
  // For one phone, that phone's days (its largest source for sums); for
  // every phone, each phone's days and a sum type's added (Series).
  Series series(const std::string& type, Millis from, Millis to, const PhoneChoice& phone = {});

  // Newest first (received_at, then batch id, both descending), at most
  // `limit`, after `cursor` when given: the cache keeps the order, and
  // without a cache each page is the reader's top-N sort.
  // Only the phone's batches when one is given.
  std::vector<BatchRow> batches(const std::optional<BatchCursor>& after, int limit,
                                const PhoneChoice& phone = {});
  std::int64_t batchCount() { return reader_.batchCount(); }

  // Tombstones per type, most first; the newest `limit` tombstones; only
  // those the phone's batches sent when one is given.
  std::vector<DeletionCount> deletionsByType(const PhoneChoice& phone = {}) {
    return reader_.deletionsByType(phone);
  }
  std::vector<Deletion> newestDeletions(int limit, const PhoneChoice& phone = {}) {
    return reader_.newestDeletions(limit, phone);
  }

 private:
  Reader reader_;
  std::unique_ptr<DayCache> cache_;      // none when the cache folder cannot hold one
  std::optional<CacheProblem> problem_;  // why there is no cache, when there is none
};

}  // namespace dovra

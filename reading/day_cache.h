#pragma once

// The derived day cache: per sample type, local day, phone and source, the
// aggregates that series and the type list are read from, so that neither
// scans the samples table. It lives outside the data folder, in a SQLite
// file of its own that belongs to one database file and one time zone: a
// cache made for another database, a replaced database or another zone is
// thrown away and built anew, never read. It may be deleted at any time; a
// missing or damaged cache is rebuilt.
//
// What it keeps, besides the aggregates: each live sample's type, phone, local day
// of its start and of its end, unit and value kinds, so that a batch
// that replaces or deletes samples says which day buckets to recompute (the
// database no longer says which day a replaced sample was on, and a minimum
// cannot be taken back), and the order of the stored batches for the
// history's pages (ingest_batches has no index on received_at).
//
// Reads of the database are short: chunks of rows by key, each in its own
// transaction, so the receiver's commits never wait long for this.
//
// Threading: no lock of its own; one thread at a time. Failures: a failure
// of the database throws DovraError (kind database); a failure of the cache
// file is handled here by starting a new cache, and only a cache folder
// that cannot hold any cache throws CacheRefused (reading/cache_problem.h):
// one that cannot be made, is not the user's own, or lets others write in
// it, and a cache file that is a link or another user's, which is left as
// it is.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "reading/cache_problem.h"
#include "reading/reader.h"
#include "reading/series.h"

namespace dovra {

class DayCache {
 public:
  using Progress = std::function<bool(std::int64_t done, std::int64_t total)>;

  // $XDG_CACHE_HOME/dovra when that is an absolute path, else
  // ~/.cache/dovra. Throws std::runtime_error when there is no home folder.
  static std::filesystem::path defaultFolder();

  // The cache of the database that `reader` reads, read through the
  // reader's connection, Reader::kChunkRows rows per transaction (`reader`
  // must outlive this), kept in `folder` (made owner-only: folder 0700,
  // file 0600), which must belong to `user` (the process's user; tests name
  // another). Throws CacheRefused.
  // A build reads kScanRows samples per transaction; `scanRows`, for the
  // tests, makes a build of a few samples take several.
  static constexpr int kScanRows = Reader::kChunkRows;
  DayCache(const std::filesystem::path& folder, Reader& reader, uid_t user = ::geteuid(),
           int scanRows = kScanRows);
  ~DayCache();
  DayCache(const DayCache&) = delete;
  DayCache& operator=(const DayCache&) = delete;

  // The cache file.
  const std::filesystem::path& file() const;

  // As DataView::refresh. Throws CacheRefused when the cache has to be made
  // anew and cannot be.
  bool refresh(const Progress& progress = {});
  // True once a first build has read every sample, so that types() and
  // series() answer (as of the build's start); it completes after that,
  // when refresh() returns true.
  bool ready();
  // How many stored batches the cache has not taken in yet: every batch
  // while it has no first build. Reads the cache's bookkeeping and the
  // database's last batch only.
  std::int64_t batchesBehind();

  // The types the phone has (every phone's when none is given), with its
  // counts, first and last start and most common unit.
  std::vector<TypeInfo> types(const PhoneChoice& phone = {});
  // As DataView::series.
  Series series(const std::string& type, Millis from, Millis to, const PhoneChoice& phone = {});

  // Every phone, newest receipt first, from the cache's copy of the batch
  // order after bringing it up to date (no sample counts).
  std::vector<PhoneSummary> phones();

  // The rowids in ingest_batches of one page of the history, newest first,
  // after bringing the batch order up to date; only the phone's batches when
  // one is given.
  std::vector<std::int64_t> batchPage(const std::optional<BatchCursor>& after, int limit,
                                      const PhoneChoice& phone = {});

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace dovra

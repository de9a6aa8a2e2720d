#include "reading/data_view.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "paths/layout.h"
#include "reading/batch_page.h"
#include "reading/day_cache.h"
#include "reading/time_text.h"
#include "storage/raw_archive.h"
#include "storage/sqlite.h"

namespace dovra {
namespace {

using sqlite::bindInt;
using sqlite::columnString;

constexpr std::size_t kLookups = 500;  // rowids per IN (...) list

// The raw file's size, as the readers find it; nothing when there is no
// regular file to open.
std::optional<std::uintmax_t> rawSize(const std::filesystem::path& dataFolder,
                                      const std::filesystem::path& raw) {
  try {
    return openStoredRaw(raw, dataFolder).size();
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

constexpr const char* kBatchColumns =
    "SELECT batch_id, received_at, device, sample_count, deleted_count, raw_path, rowid "
    "FROM ingest_batches ";

}  // namespace

struct DataView::State {
  std::filesystem::path dataFolder;
  sqlite::Connection db;
  std::unique_ptr<DayCache> cache;      // none when the cache folder cannot hold one
  std::optional<CacheProblem> problem;  // why there is no cache, when there is none

  std::vector<BatchRow> rows(sqlite3_stmt* query);
};

DataView::DataView(const std::filesystem::path& dataFolder,
                   const std::filesystem::path& cacheFolder)
    : state_(new State{dataFolder, sqlite::open(layout::database(dataFolder), SQLITE_OPEN_READONLY),
                       nullptr, std::nullopt}) {
  try {
    state_->cache = std::make_unique<DayCache>(cacheFolder, dataFolder, state_->db.get());
  } catch (const CacheRefused& refused) {
    // Without a cache the history still reads, more slowly, and series wait.
    state_->problem = refused.problem();
  }
}

DataView::~DataView() = default;

bool DataView::refresh(const std::function<bool(std::int64_t, std::int64_t)>& progress) {
  if (!state_->cache) return false;
  try {
    return state_->cache->refresh(progress);
  } catch (const CacheRefused& refused) {
    // A cache that had to be made anew and could not be: go on without.
    state_->cache.reset();
    state_->problem = refused.problem();
    return false;
  }
}

const std::optional<CacheProblem>& DataView::cacheProblem() const { return state_->problem; }

bool DataView::cacheReady() const { return state_->cache && state_->cache->ready(); }

std::vector<TypeInfo> DataView::types() {
  return state_->cache ? state_->cache->types() : std::vector<TypeInfo>{};
}

Series DataView::series(const std::string& type, Millis from, Millis to) {
  if (!state_->cache) return emptySeries(type);
  return state_->cache->series(type, from, to);
}

// No index on received_at: the cache keeps the order, and without a cache
// each page is a top-N sort of the whole table.
std::vector<BatchRow> DataView::batches(const std::optional<BatchCursor>& after, int limit) {
  if (state_->cache) {
    const std::vector<std::int64_t> rowids = state_->cache->batchPage(after, limit);
    std::unordered_map<std::int64_t, BatchRow> found;
    for (std::size_t from = 0; from < rowids.size(); from += kLookups) {
      const std::size_t count = std::min(kLookups, rowids.size() - from);
      std::string sql = std::string(kBatchColumns) + "WHERE rowid IN (?";
      for (std::size_t i = 1; i < count; ++i) sql += ",?";
      const auto query = sqlite::prepare(state_->db.get(), sql + ")");
      for (std::size_t i = 0; i < count; ++i)
        bindInt(query.get(), static_cast<int>(i + 1), rowids[from + i]);
      for (BatchRow& row : state_->rows(query.get())) found.emplace(row.rowid, std::move(row));
    }
    // In the cache's order; a batch gone from the database meanwhile is left out.
    std::vector<BatchRow> page;
    for (const std::int64_t rowid : rowids) {
      if (const auto it = found.find(rowid); it != found.end())
        page.push_back(std::move(it->second));
    }
    return page;
  }
  const auto query = newestFirst(state_->db.get(), kBatchColumns, after, limit);
  return state_->rows(query.get());
}

std::vector<BatchRow> DataView::State::rows(sqlite3_stmt* query) {
  std::vector<BatchRow> page;
  while (sqlite::step(query)) {
    BatchRow row;
    row.batchId = columnString(query, 0);
    row.receivedAt = columnString(query, 1);
    row.received = timetext::parse(row.receivedAt);
    row.device = columnString(query, 2);
    row.samples = sqlite3_column_int64(query, 3);
    row.deletions = sqlite3_column_int64(query, 4);
    row.rawBytes = rawSize(dataFolder, columnString(query, 5));
    row.rowid = sqlite3_column_int64(query, 6);
    page.push_back(std::move(row));
  }
  return page;
}

std::int64_t DataView::batchCount() {
  const auto query = sqlite::prepare(state_->db.get(), "SELECT count(*) FROM ingest_batches");
  sqlite::step(query.get());
  return sqlite3_column_int64(query.get(), 0);
}

std::vector<DeletionCount> DataView::deletionsByType() {
  const auto query = sqlite::prepare(state_->db.get(),
                                     "SELECT coalesce(type, ''), count(*) FROM deleted_samples "
                                     "GROUP BY 1 ORDER BY 2 DESC, 1");
  std::vector<DeletionCount> counts;
  while (sqlite::step(query.get()))
    counts.push_back({columnString(query.get(), 0), sqlite3_column_int64(query.get(), 1)});
  return counts;
}

std::vector<Deletion> DataView::newestDeletions(int limit) {
  const auto query =
      sqlite::prepare(state_->db.get(),
                      "SELECT uuid, coalesce(type, ''), deleted_at FROM "
                      "deleted_samples ORDER BY deleted_at DESC, uuid DESC LIMIT ?1");
  bindInt(query.get(), 1, limit);
  std::vector<Deletion> newest;
  while (sqlite::step(query.get()))
    newest.push_back(
        {columnString(query.get(), 0), columnString(query.get(), 1), columnString(query.get(), 2)});
  return newest;
}

}  // namespace dovra

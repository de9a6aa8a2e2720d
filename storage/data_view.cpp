/*
 * Reads pages of stored batches, and counts and lists of deletions, from the data folder's SQLite
 * database. The constructor opens one read-only connection, kept in State; each query method
 * prepares its own statement on it, steps through the rows and returns plain values. Batch rows
 * also look beyond the database, as the size of each raw file is asked of the file system while
 * the page is built.
 */
#include "storage/data_view.h"

#include <system_error>

#include "link/data_folder.h"
#include "storage/sqlite.h"
#include "storage/time_text.h"

namespace dovra {
namespace {

// NULL gives an empty string. The text is fetched before its length, so that sqlite3_column_bytes
// counts the bytes of that UTF-8 form.
std::string text(sqlite3_stmt* statement, int column) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return bytes
             ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(statement, column)))
             : std::string();
}

void bindInt(sqlite3_stmt* statement, int index, std::int64_t value) {
  if (sqlite3_bind_int64(statement, index, value) != SQLITE_OK)
    throw DovraError(DovraError::database, DovraError::Reason::otherDatabase);
}

// The raw file's size; a relative path is taken inside the data folder.
std::optional<std::uintmax_t> rawSize(const std::filesystem::path& dataFolder,
                                      const std::filesystem::path& raw) {
  // The error_code overload keeps one missing file from throwing, so the rest of the page still
  // loads.
  std::error_code error;
  const auto size = std::filesystem::file_size(raw.is_absolute() ? raw : dataFolder / raw, error);
  if (error) return std::nullopt;
  return size;
}

}  // namespace

struct DataView::State {
  std::filesystem::path dataFolder;
  std::filesystem::path cacheFolder;
  sqlite::Connection db;
};

DataView::DataView(const std::filesystem::path& dataFolder,
                   const std::filesystem::path& cacheFolder)
    : state_(new State{dataFolder, cacheFolder,
                       sqlite::open(layout::database(dataFolder), SQLITE_OPEN_READONLY)}) {}

DataView::~DataView() = default;

// No index on received_at: each page is a top-N sort of the whole table.
std::vector<BatchRow> DataView::batches(const std::optional<BatchCursor>& after, int limit) {
  // The row-value comparison follows the sort order: after the cursor (T2, b) come (T2, a) and
  // then (T1, z), so batches with the same receipt time are neither skipped nor repeated. The
  // numbered parameters keep the limit at ?1 whether or not the WHERE clause is there.
  const auto query = sqlite::prepare(
      state_->db.get(),
      std::string("SELECT batch_id, received_at, device, sample_count, deleted_count, raw_path "
                  "FROM ingest_batches ") +
          (after ? "WHERE (received_at, batch_id) < (?2, ?3) " : "") +
          "ORDER BY received_at DESC, batch_id DESC LIMIT ?1");
  bindInt(query.get(), 1, limit);
  if (after) {
    sqlite::bind(query.get(), 2, after->receivedAt);
    sqlite::bind(query.get(), 3, after->batchId);
  }
  std::vector<BatchRow> page;
  while (sqlite::step(query.get())) {
    BatchRow row;
    row.batchId = text(query.get(), 0);
    row.receivedAt = text(query.get(), 1);
    row.received = timetext::parse(row.receivedAt);
    row.device = text(query.get(), 2);
    row.samples = sqlite3_column_int64(query.get(), 3);
    row.deletions = sqlite3_column_int64(query.get(), 4);
    row.rawBytes = rawSize(state_->dataFolder, text(query.get(), 5));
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
  // GROUP BY 1 groups by the coalesced text, so rows with a NULL type and with an empty one share
  // a count.
  const auto query = sqlite::prepare(state_->db.get(),
                                     "SELECT coalesce(type, ''), count(*) FROM deleted_samples "
                                     "GROUP BY 1 ORDER BY 2 DESC, 1");
  std::vector<DeletionCount> counts;
  while (sqlite::step(query.get()))
    counts.push_back({text(query.get(), 0), sqlite3_column_int64(query.get(), 1)});
  return counts;
}

std::vector<Deletion> DataView::newestDeletions(int limit) {
  // The uuid settles the order of equal deletion times, so the cut at the limit is repeatable.
  const auto query =
      sqlite::prepare(state_->db.get(),
                      "SELECT uuid, coalesce(type, ''), deleted_at FROM "
                      "deleted_samples ORDER BY deleted_at DESC, uuid DESC LIMIT ?1");
  bindInt(query.get(), 1, limit);
  std::vector<Deletion> newest;
  while (sqlite::step(query.get()))
    newest.push_back({text(query.get(), 0), text(query.get(), 1), text(query.get(), 2)});
  return newest;
}

}  // namespace dovra

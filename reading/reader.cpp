#include "reading/reader.h"

#include <utility>

#include "paths/layout.h"
#include "storage/sqlite.h"

namespace dovra {
namespace {

using sqlite::columnString;
using sqlite::columnText;

// Placeholders ?2 and ?3 are the range's ends, whichever are given.
std::string rangeClause(const StartRange& range) {
  std::string sql;
  if (range.since) sql += " AND start_at >= ?2";
  if (range.until) sql += " AND start_at < ?3";
  return sql;
}

void bindRange(sqlite3_stmt* statement, const StartRange& range) {
  if (range.since) sqlite::bind(statement, 2, *range.since);
  if (range.until) sqlite::bind(statement, 3, *range.until);
}

int columnNamed(sqlite3_stmt* statement, std::string_view name) {
  for (int i = 0; i < sqlite3_column_count(statement); ++i) {
    if (name == sqlite3_column_name(statement, i)) return i;
  }
  throw DovraError(DovraError::database, DovraError::Reason::otherDatabase);
}

}  // namespace

int SampleRow::columns() const { return sqlite3_column_count(statement_); }

SampleRow::Kind SampleRow::kind(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
      return Kind::null;
    case SQLITE_INTEGER:
      return Kind::integer;
    case SQLITE_FLOAT:
      return Kind::real;
    default:
      return Kind::text;
  }
}

std::string_view SampleRow::text(int column) const { return columnText(statement_, column); }

std::int64_t SampleRow::integer(int column) const {
  return sqlite3_column_int64(statement_, column);
}

double SampleRow::real(int column) const { return sqlite3_column_double(statement_, column); }

void DataReader::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

DataReader::DataReader(const std::filesystem::path& dataFolder, int countChunk)
    : file_(layout::database(dataFolder)),
      db_(sqlite::open(file_, SQLITE_OPEN_READONLY).release()),
      countChunk_(countChunk) {}

DataReader::~DataReader() = default;

// Every statement here is a transaction of its own, and none does more than
// a bounded amount of work: a single transaction over millions of samples
// held the lock for seconds, past the busy timeout of the receiver's commit.
DataSummary DataReader::summary() {
  DataSummary summary;
  const auto batches =
      sqlite::prepare(db_.get(), "SELECT count(*), max(received_at) FROM ingest_batches");
  sqlite::step(batches.get());
  summary.batches = sqlite3_column_int64(batches.get(), 0);
  summary.lastReceipt = sqlite::columnOptionalText(batches.get(), 1);
  // A statement stepped but not reset keeps its read transaction open, and
  // with it the shared lock, for as long as it lives.
  sqlite3_reset(batches.get());

  const auto tombstones = sqlite::prepare(db_.get(), "SELECT count(*) FROM deleted_samples");
  sqlite::step(tombstones.get());
  summary.tombstones = sqlite3_column_int64(tombstones.get(), 0);
  sqlite3_reset(tombstones.get());

  // Each type's ends by the index too.
  const auto first = sqlite::prepare(db_.get(), "SELECT min(start_at) FROM samples WHERE type=?1");
  const auto last = sqlite::prepare(db_.get(), "SELECT max(start_at) FROM samples WHERE type=?1");
  forEachType([&](const std::string& name) {
    TypeSummary type;
    type.type = name;
    for (sqlite3_stmt* end : {first.get(), last.get()}) {
      sqlite::bind(end, 1, type.type);
      sqlite::step(end);
      (end == first.get() ? type.firstStart : type.lastStart) = columnString(end, 0);
      sqlite3_reset(end);
    }
    type.count = countSamples(type.type);
    // A type whose samples all went meanwhile is left out.
    if (type.count > 0) {
      summary.samples += type.count;
      summary.types.push_back(type);
    }
  });
  return summary;
}

// The types one index seek at a time, each seek a statement of its own that
// is reset before `each` runs, so no read transaction spans the walk.
void DataReader::forEachType(const std::function<void(const std::string&)>& each) {
  const auto lowest = sqlite::prepare(db_.get(), "SELECT type FROM samples ORDER BY type LIMIT 1");
  const auto above =
      sqlite::prepare(db_.get(), "SELECT type FROM samples WHERE type > ?1 ORDER BY type LIMIT 1");
  std::optional<std::string> after;
  for (;;) {
    sqlite3_stmt* next = after ? above.get() : lowest.get();
    if (after) sqlite::bind(next, 1, *after);
    if (!sqlite::step(next)) return;
    std::string type = columnString(next, 0);
    sqlite3_reset(next);
    each(type);
    after = std::move(type);
  }
}

// Walks the (type, start_at) index countChunk_ entries per statement, each
// chunk continuing after the (start_at, rowid) key where the last one ended.
std::int64_t DataReader::countSamples(const std::string& type) {
  std::optional<std::pair<std::string, std::int64_t>> after;
  const std::string range = " AND (start_at, rowid) > (?2, ?3)";
  std::int64_t count = 0;
  const auto bindKey = [&](sqlite3_stmt* statement) {
    sqlite::bind(statement, 1, type);
    if (!after) return;
    sqlite::bind(statement, 2, after->first);
    sqlite::bindInt(statement, 3, after->second);
  };
  for (;;) {
    const std::string where = "FROM samples WHERE type=?1" + (after ? range : "");
    const auto boundary = sqlite::prepare(
        db_.get(), "SELECT start_at, rowid " + where + " ORDER BY start_at, rowid LIMIT 1 OFFSET " +
                       std::to_string(countChunk_ - 1));
    bindKey(boundary.get());
    if (!sqlite::step(boundary.get())) {
      // Fewer than a chunk left: count them.
      const auto rest = sqlite::prepare(db_.get(), "SELECT count(*) " + where);
      bindKey(rest.get());
      sqlite::step(rest.get());
      return count + sqlite3_column_int64(rest.get(), 0);
    }
    count += countChunk_;
    after.emplace(columnString(boundary.get(), 0), sqlite3_column_int64(boundary.get(), 1));
  }
}

std::vector<StoredBatch> DataReader::batches() {
  std::vector<StoredBatch> all;
  const auto query = sqlite::prepare(
      db_.get(), "SELECT batch_id, received_at, raw_path FROM ingest_batches ORDER BY batch_id");
  while (sqlite::step(query.get())) {
    all.push_back(
        {columnString(query.get(), 0), columnString(query.get(), 1), columnString(query.get(), 2)});
  }
  return all;
}

std::vector<std::string> DataReader::sampleTypes() {
  std::vector<std::string> all;
  forEachType([&](const std::string& type) { all.push_back(type); });
  return all;
}

std::uint64_t DataReader::sampleCount(const std::optional<std::string>& type,
                                      const StartRange& range) {
  std::string sql = "SELECT count(*) FROM samples WHERE 1";
  if (type) sql += " AND type = ?1";
  const auto query = sqlite::prepare(db_.get(), sql + rangeClause(range));
  if (type) sqlite::bind(query.get(), 1, *type);
  bindRange(query.get(), range);
  sqlite::step(query.get());
  return static_cast<std::uint64_t>(sqlite3_column_int64(query.get(), 0));
}

std::vector<std::string> DataReader::sampleColumns() {
  const auto query = sqlite::prepare(db_.get(), "SELECT * FROM samples LIMIT 0");
  std::vector<std::string> names;
  for (int i = 0; i < sqlite3_column_count(query.get()); ++i) {
    names.emplace_back(sqlite3_column_name(query.get(), i));
  }
  return names;
}

// Each chunk continues after the last row of the one before, by the
// (start_at, uuid) key, so no chunk depends on an open cursor.
std::uint64_t DataReader::forEachSample(const std::string& type, const StartRange& range,
                                        const EachSample& each) {
  const std::string base = "SELECT * FROM samples WHERE type = ?1" + rangeClause(range);
  const std::string order = " ORDER BY start_at, uuid LIMIT " + std::to_string(kChunkRows);
  std::optional<std::pair<std::string, std::string>> after;
  std::uint64_t rows = 0;
  for (;;) {
    const auto query = sqlite::prepare(
        db_.get(), base + (after ? " AND (start_at, uuid) > (?4, ?5)" : "") + order);
    sqlite::bind(query.get(), 1, type);
    bindRange(query.get(), range);
    if (after) {
      sqlite::bind(query.get(), 4, after->first);
      sqlite::bind(query.get(), 5, after->second);
    }
    const int start = columnNamed(query.get(), "start_at"), uuid = columnNamed(query.get(), "uuid");
    int chunk = 0;
    for (; sqlite::step(query.get()); ++chunk) {
      each(SampleRow(query.get()));
      after.emplace(columnString(query.get(), start), columnString(query.get(), uuid));
    }
    rows += static_cast<std::uint64_t>(chunk);
    if (chunk < kChunkRows) return rows;
  }
}

}  // namespace dovra

/*
 * Reads the batches, samples and tombstones straight from the database, on a read-only connection
 * that one thread at a time may use. Long walks are cut into chunks, and each goes on from the key
 * where the last one stopped, so writers can commit in between and a result may mix moments.
 * summary() and sampleTypes() find the types through forEachType(). Samples and tombstones carry
 * no phone of their own: they are put to one through their batch, and a missing device counts as
 * the phone "". Pages of batches come from a cursor or from given rowids, and both end in
 * batchRow().
 */
#include "reading/reader.h"

#include <system_error>
#include <unordered_map>
#include <utility>

#include "paths/layout.h"
#include "reading/batch_page.h"
#include "reading/time_text.h"
#include "storage/raw_archive.h"

namespace dovra {
namespace {

using sqlite::Statement;

// Placeholders ?2 and ?3 are the range's ends, whichever are given.
std::string rangeClause(const StartRange& range) {
  // `since` is inside the range and `until` outside, so two ranges that meet share no sample. The
  // numbers stay fixed when one end is missing, and callers number their own further parameters
  // from ?4.
  std::string sql;
  if (range.since) sql += " AND start_at >= ?2";
  if (range.until) sql += " AND start_at < ?3";
  return sql;
}

// Binds just the ends that rangeClause() wrote for the same range, since SQLite refuses a
// parameter number beyond the statement's highest.
void bindRange(Statement& statement, const StartRange& range) {
  if (range.since) statement.bind(2, *range.since);
  if (range.until) statement.bind(3, *range.until);
}

// For SELECT *, where a column's position depends on the table. A table without the column throws,
// so no other column is read in its place.
int columnNamed(const Statement& statement, std::string_view name) {
  for (int i = 0; i < statement.columns(); ++i) {
    if (name == statement.name(i)) return i;
  }
  throw DovraError(DovraError::database, DovraError::Reason::otherDatabase);
}

// The raw file's size, as the readers find it; nothing when there is no
// regular file to open.
std::optional<std::uintmax_t> rawSize(const std::filesystem::path& dataFolder,
                                      const std::filesystem::path& raw) {
  try {
    // Only filesystem errors become "no size"; other exceptions go on to the caller.
    return openStoredRaw(raw, dataFolder).size();
  } catch (const std::filesystem::filesystem_error&) {
    return std::nullopt;
  }
}

// batchRow() reads these columns by position, so a change of order must be made there too. The
// blank at the end lets callers append their WHERE.
constexpr const char* kBatchColumns =
    "SELECT batch_id, received_at, device, sample_count, deleted_count, raw_path, rowid "
    "FROM ingest_batches ";

}  // namespace

// db_ is opened from file_, so the class must declare file_ first: members are set up in that
// order, not in the order written here. `countChunk` must be at least 1, or the walk over rowid
// ranges would not move on.
Reader::Reader(const std::filesystem::path& dataFolder, int countChunk)
    : dataFolder_(dataFolder),
      file_(layout::database(dataFolder)),
      db_(sqlite::open(file_, sqlite::readOnly | sqlite::noMutex)),
      countChunk_(countChunk) {}

// Every statement here is a transaction of its own, and none does more than
// a bounded amount of work: a single transaction over millions of samples
// held the lock for seconds, past the busy timeout of the receiver's commit.
DataSummary Reader::summary() {
  DataSummary summary;
  Statement batches = db_.prepare("SELECT count(*), max(received_at) FROM ingest_batches");
  batches.step();
  summary.batches = batches.integer(0);
  summary.lastReceipt = batches.optionalText(1);
  // Stepped just once, the statement is still active after its row. Without the reset its read
  // transaction would stay open through the walks below.
  batches.reset();

  Statement tombstones = db_.prepare("SELECT count(*) FROM deleted_samples");
  tombstones.step();
  summary.tombstones = tombstones.integer(0);
  tombstones.reset();

  // Each type's ends by the index too.
  Statement first = db_.prepare("SELECT min(start_at) FROM samples WHERE type=?1");
  Statement last = db_.prepare("SELECT max(start_at) FROM samples WHERE type=?1");
  forEachType([&](const std::string& name) {
    TypeSummary type;
    type.type = name;
    // Two statements, because SQLite goes straight to an index's end for a lone min() or max(),
    // but not for both in one SELECT. The statement's address tells which field the result belongs
    // in.
    for (Statement* end : {&first, &last}) {
      end->bind(1, type.type);
      end->step();
      (end == &first ? type.firstStart : type.lastStart) = end->string(0);
      end->reset();
    }
    type.count = countSamples(type.type);
    // A type whose samples all went meanwhile is left out.
    if (type.count > 0) {
      summary.samples += type.count;
      summary.types.push_back(type);
    }
  });
  summary.phones = phones();
  // phones() leaves the sample counts at 0, so this has to come after it.
  countPhoneSamples(summary.phones);
  return summary;
}

// The numbers name result columns: batches are grouped by device, the phone heard from last comes
// first, and equal times go by name.
std::vector<PhoneSummary> Reader::phones() {
  Statement query = db_.prepare(
      "SELECT coalesce(device, ''), count(*), max(received_at) FROM ingest_batches "
      "GROUP BY 1 ORDER BY 3 DESC, 1");
  std::vector<PhoneSummary> all;
  while (query.step()) all.push_back({query.string(0), query.integer(1), query.string(2), 0});
  return all;
}

// An empty `device` finds the batches stored without one, just as phones() lists them.
std::vector<std::string> Reader::batchIdsOf(const std::string& device) {
  Statement query =
      db_.prepare("SELECT batch_id FROM ingest_batches WHERE coalesce(device, '') = ?1");
  query.bind(1, device);
  std::vector<std::string> ids;
  while (query.step()) ids.push_back(query.string(0));
  return ids;
}

// samples has no index on batch_id: its rows are counted by batch in rowid
// ranges, a statement each, and the batches put to their phones here.
void Reader::countPhoneSamples(std::vector<PhoneSummary>& phones) {
  std::unordered_map<std::string, std::int64_t> byBatch;
  const std::int64_t end = db_.single("SELECT coalesce(max(rowid), 0) FROM samples");
  Statement range = db_.prepare(
      "SELECT batch_id, count(*) FROM samples WHERE rowid > ?1 AND rowid <= ?2 GROUP BY 1");
  // The ranges leave out their lower end and take in their upper one, so no row falls into two.
  // With chunks of 1000 and a highest rowid of 2500 they are 1 to 1000, 1001 to 2000 and 2001 to
  // 3000. A batch can turn up in several, hence the += below.
  for (std::int64_t from = 0; from < end; from += countChunk_) {
    range.bindInt(1, from);
    range.bindInt(2, from + countChunk_);
    while (range.step()) byBatch[range.string(0)] += range.integer(1);
    range.reset();
  }
  std::unordered_map<std::string, std::int64_t> byPhone;
  Statement batches = db_.prepare("SELECT batch_id, coalesce(device, '') FROM ingest_batches");
  while (batches.step()) {
    // Batches that no counted sample names are passed over.
    if (const auto found = byBatch.find(batches.string(0)); found != byBatch.end())
      byPhone[batches.string(1)] += found->second;
  }
  // operator[] gives 0 for a phone without samples.
  for (PhoneSummary& phone : phones) phone.samples = byPhone[phone.device];
}

// The types one index seek at a time, each seek a statement of its own that
// is reset before `each` runs, so no read transaction spans the walk.
void Reader::forEachType(const std::function<void(const std::string&)>& each) {
  Statement lowest = db_.prepare("SELECT type FROM samples ORDER BY type LIMIT 1");
  Statement above = db_.prepare("SELECT type FROM samples WHERE type > ?1 ORDER BY type LIMIT 1");
  // Starts out empty rather than as "", because a type with an empty name would not be above ""
  // and would be missed.
  std::optional<std::string> after;
  for (;;) {
    Statement& next = after ? above : lowest;
    if (after) next.bind(1, *after);
    if (!next.step()) return;
    // Copied before the reset, which gives up the row. `each` is then free to run statements of
    // its own.
    std::string type = next.string(0);
    next.reset();
    each(type);
    after = std::move(type);
  }
}

// Walks the (type, start_at) index countChunk_ entries per statement, each
// chunk continuing after the (start_at, rowid) key where the last one ended.
std::int64_t Reader::countSamples(const std::string& type) {
  // The key of the last row counted. The rowid is part of it because many samples may share a
  // start_at: by start_at alone, those left after a chunk's end would be skipped.
  std::optional<std::pair<std::string, std::int64_t>> after;
  const std::string range = " AND (start_at, rowid) > (?2, ?3)";
  std::int64_t count = 0;
  const auto bindKey = [&](Statement& statement) {
    statement.bind(1, type);
    // The first statement has no ?2 and ?3 yet, so there is nothing more to bind.
    if (!after) return;
    statement.bind(2, after->first);
    statement.bindInt(3, after->second);
  };
  for (;;) {
    const std::string where = "FROM samples WHERE type=?1" + (after ? range : "");
    // Skips to the chunk's last row: for chunks of 1000 the offset is 999. With 2500 samples two
    // boundaries are found, which makes 2000, and the third try finds none and counts the
    // remaining 500.
    Statement boundary =
        db_.prepare("SELECT start_at, rowid " + where +
                    " ORDER BY start_at, rowid LIMIT 1 OFFSET " + std::to_string(countChunk_ - 1));
    bindKey(boundary);
    if (!boundary.step()) {
      // Fewer than a chunk left: count them.
      Statement rest = db_.prepare("SELECT count(*) " + where);
      bindKey(rest);
      rest.step();
      return count + rest.integer(0);
    }
    count += countChunk_;
    after.emplace(boundary.string(0), boundary.integer(1));
  }
}

std::vector<StoredBatch> Reader::batches() {
  std::vector<StoredBatch> all;
  Statement query =
      db_.prepare("SELECT batch_id, received_at, raw_path FROM ingest_batches ORDER BY batch_id");
  while (query.step()) all.push_back({query.string(0), query.string(1), query.string(2)});
  return all;
}

// Sorted by name, as forEachType() walks them.
std::vector<std::string> Reader::sampleTypes() {
  std::vector<std::string> all;
  forEachType([&](const std::string& type) { all.push_back(type); });
  return all;
}

std::uint64_t Reader::sampleCount(const std::optional<std::string>& type, const StartRange& range) {
  // WHERE 1 holds for any row, so the clauses that follow can all begin with AND, whichever are
  // given.
  std::string sql = "SELECT count(*) FROM samples WHERE 1";
  if (type) sql += " AND type = ?1";
  Statement query = db_.prepare(sql + rangeClause(range));
  if (type) query.bind(1, *type);
  bindRange(query, range);
  query.step();
  return static_cast<std::uint64_t>(query.integer(0));
}

std::vector<std::string> Reader::sampleColumns() {
  // The column names are known once the statement is prepared, so it is not stepped and an empty
  // table gives them too.
  Statement query = db_.prepare("SELECT * FROM samples LIMIT 0");
  std::vector<std::string> names;
  for (int i = 0; i < query.columns(); ++i) names.emplace_back(query.name(i));
  return names;
}

// Each chunk continues after the last row of the one before, by the
// (start_at, uuid) key, so no chunk depends on an open cursor.
std::uint64_t Reader::forEachSample(const std::string& type, const StartRange& range,
                                    const EachSample& each) {
  const std::string base = "SELECT * FROM samples WHERE type = ?1" + rangeClause(range);
  const std::string order = " ORDER BY start_at, uuid LIMIT " + std::to_string(kChunkRows);
  // The uuid settles the order of samples with the same start_at, so a chunk can end between two
  // of them without losing or repeating one.
  std::optional<std::pair<std::string, std::string>> after;
  std::uint64_t rows = 0;
  for (;;) {
    // The key takes ?4 and ?5 because ?2 and ?3 belong to the range, even when it is open. The
    // first chunk has no key and so another text, hence the statement is prepared for each chunk.
    Statement query = db_.prepare(base + (after ? " AND (start_at, uuid) > (?4, ?5)" : "") + order);
    query.bind(1, type);
    bindRange(query, range);
    if (after) {
      query.bind(4, after->first);
      query.bind(5, after->second);
    }
    const int start = columnNamed(query, "start_at"), uuid = columnNamed(query, "uuid");
    int chunk = 0;
    for (; query.step(); ++chunk) {
      each(SampleRow(query));
      // Kept for each row, as any of them may turn out to be the chunk's last.
      after.emplace(query.string(start), query.string(uuid));
    }
    rows += static_cast<std::uint64_t>(chunk);
    // A short chunk is the end. When the rows fill the last chunk exactly, one more is read, finds
    // nothing and returns here.
    if (chunk < kChunkRows) return rows;
  }
}

// Reads a row of kBatchColumns. It also goes to the disk for the raw file's size, so the cost
// grows with the rows read; a file that can't be opened leaves only rawBytes empty.
BatchRow Reader::batchRow(const Statement& query) const {
  BatchRow row;
  row.batchId = query.string(0);
  row.receivedAt = query.string(1);
  row.received = timetext::parse(row.receivedAt);
  row.device = query.string(2);
  row.samples = query.integer(3);
  row.deletions = query.integer(4);
  row.rawBytes = rawSize(dataFolder_, query.string(5));
  row.rowid = query.integer(6);
  return row;
}

std::vector<BatchRow> Reader::newestBatches(const std::optional<BatchCursor>& after, int limit,
                                            const PhoneChoice& phone) {
  // A missing device is NULL in this table, while the cache's batch order holds "" for it. That is
  // why the coalesce is handed over here and not in DayCache::batchPage().
  Statement query = newestFirst(db_, kBatchColumns, after, limit, phone, "coalesce(device, '')");
  std::vector<BatchRow> page;
  while (query.step()) page.push_back(batchRow(query));
  return page;
}

std::vector<BatchRow> Reader::batchesAt(const std::vector<std::int64_t>& rowids) {
  // IN promises no order, so the rows are gathered by rowid first and then put out in the order
  // asked for.
  std::unordered_map<std::int64_t, BatchRow> found;
  sqlite::selectIn(db_, std::string(kBatchColumns) + "WHERE rowid IN ", rowids,
                   [&](Statement& query) {
                     BatchRow row = batchRow(query);
                     found.emplace(row.rowid, std::move(row));
                   });
  std::vector<BatchRow> page;
  for (const std::int64_t rowid : rowids) {
    // A rowid that is no longer stored is left out, so the page may be shorter than the list. The
    // row is moved out of the map, so a rowid should be asked for only once.
    if (const auto it = found.find(rowid); it != found.end()) page.push_back(std::move(it->second));
  }
  return page;
}

std::int64_t Reader::batchCount() { return db_.single("SELECT count(*) FROM ingest_batches"); }

namespace {

// The tombstones, or those the phone's batches sent (?9 is the phone).
std::string tombstonesOf(const PhoneChoice& phone) {
  // ?9 keeps clear of the callers' own numbers, such as the limit in ?1. The join drops tombstones
  // whose batch isn't in ingest_batches; without a phone they are counted too.
  return phone ? "FROM deleted_samples d JOIN ingest_batches b ON b.batch_id = d.batch_id "
                 "WHERE coalesce(b.device, '') = ?9 "
               : "FROM deleted_samples d ";
}

}  // namespace

std::vector<DeletionCount> Reader::deletionsByType(const PhoneChoice& phone) {
  // Tombstones without a type are counted together under "". The largest count comes first, equal
  // ones go by type.
  Statement query = db_.prepare("SELECT coalesce(d.type, ''), count(*) " + tombstonesOf(phone) +
                                "GROUP BY 1 ORDER BY 2 DESC, 1");
  if (phone) query.bind(9, *phone);
  std::vector<DeletionCount> counts;
  while (query.step()) counts.push_back({query.string(0), query.integer(1)});
  return counts;
}

std::vector<Deletion> Reader::newestDeletions(int limit, const PhoneChoice& phone) {
  Statement query =
      db_.prepare("SELECT d.uuid, coalesce(d.type, ''), d.deleted_at " + tombstonesOf(phone) +
                  "ORDER BY d.deleted_at DESC, d.uuid DESC LIMIT ?1");
  query.bindInt(1, limit);
  if (phone) query.bind(9, *phone);
  std::vector<Deletion> newest;
  while (query.step()) newest.push_back({query.string(0), query.string(1), query.string(2)});
  return newest;
}

}  // namespace dovra

// Bringing the day cache up to date: the first build reads the samples
// once, in storage order (rowid), a chunk per transaction; later batches
// are applied one by one.
//
// A build may run while batches are stored. It first notes the newest batch
// the cache's batch order holds (scan_upto); every batch after that is
// applied afterwards as if it came later, which re-reads each of its
// samples and recomputes the days they were and are on. The scan counts
// only rows that a batch up to scan_upto wrote last: a row that a later
// batch wrote (new, or moved to a new rowid when replaced) is that batch's
// to count, so a sample is never counted twice, and a row the scan counted
// and a later batch changed is corrected when that batch is applied.
//
// The scan adds each chunk's days into the cache as it goes, so a build
// stopped midway goes on where it stopped, in this process or the next; its
// position is read inside each chunk's transaction, so two views of one
// process may take turns in one build. Once the scan is through, the charts
// can be drawn ("charted"); the indexes that applying a batch needs are
// made after that, and the build is complete ("built").

#include "reading/day_cache_impl.h"

namespace dovra {

Entry entryOf(const SampleFacts& facts, std::int64_t typeId) {
  Entry entry;
  fillEntry(entry, facts, typeId);
  return entry;
}

void fillEntry(Entry& entry, const SampleFacts& facts, std::int64_t typeId) {
  entry.uuid.assign(facts.uuid);
  entry.typeId = typeId;
  entry.phoneId = facts.phone;
  entry.sday = facts.startDay;
  entry.eday = facts.endDay;
  if (!facts.unit) {
    entry.unit.reset();
  } else if (entry.unit) {
    entry.unit->assign(*facts.unit);
  } else {
    entry.unit.emplace(*facts.unit);
  }
  entry.numeric = facts.value.has_value();
  entry.textual = facts.textual;
}

void Counts::add(const Entry& entry, int sign) {
  Type& type = types[{entry.typeId, entry.phoneId}];
  type.count += sign;
  type.unparsedStart += entry.sday ? 0 : sign;
  type.unparsedSpan += entry.eday ? 0 : sign;
  type.numeric += entry.numeric ? sign : 0;
  type.textual += entry.textual ? sign : 0;
  if (!entry.unit) return;
  const auto& [lastType, lastPhone, lastUnit] = lastUnitKey_;
  if (!lastUnit_ || lastType != entry.typeId || lastPhone != entry.phoneId ||
      lastUnit != *entry.unit) {
    lastUnitKey_ = {entry.typeId, entry.phoneId, *entry.unit};
    lastUnit_ = &units[lastUnitKey_];
  }
  *lastUnit_ += sign;
}

void Counts::write(sqlite::Connection& cache) const {
  auto type = cache.prepare(
      "INSERT INTO counts VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT DO UPDATE SET "
      "count=count+excluded.count, unparsed_start=unparsed_start+excluded.unparsed_start, "
      "unparsed_span=unparsed_span+excluded.unparsed_span, numeric=numeric+excluded.numeric, "
      "textual=textual+excluded.textual");
  for (const auto& [key, change] : types) {
    const std::int64_t values[] = {
        key.first,           key.second,     change.count,  change.unparsedStart,
        change.unparsedSpan, change.numeric, change.textual};
    for (int i = 0; i < 7; ++i) type.bindInt(i + 1, values[i]);
    type.step();
    type.reset();
  }
  auto unit = cache.prepare(
      "INSERT INTO units VALUES (?1, ?2, ?3, ?4) ON CONFLICT DO "
      "UPDATE SET count=count+excluded.count");
  for (const auto& [key, change] : units) {
    unit.bindInt(1, std::get<0>(key));
    unit.bindInt(2, std::get<1>(key));
    unit.bind(3, std::get<2>(key));
    unit.bindInt(4, change);
    unit.step();
    unit.reset();
  }
}

namespace {

// `rows` rows of `columns` parameters each, numbered on from ?1.
std::string insertRows(std::size_t rows, int columns) {
  std::string sql = "INSERT INTO samples VALUES ";
  for (std::size_t row = 0; row < rows; ++row) {
    sql += row == 0 ? "(" : ",(";
    for (int column = 0; column < columns; ++column) {
      sql += (column == 0 ? "?" : ",?") + std::to_string(row * columns + column + 1);
    }
    sql += ")";
  }
  return sql;
}

}  // namespace

EntryWriter::EntryWriter(sqlite::Connection& cache)
    : rows_(cache.prepare(insertRows(kRows, kColumns))),
      row_(cache.prepare(insertRows(1, kColumns))),
      span_(cache.prepare("INSERT INTO spans VALUES (?1,?2,?3)")),
      pending_(kRows) {}

// The entry's texts outlive the step that reads them: they are bound
// without a copy.
void EntryWriter::bindRow(sqlite::Statement& statement, int first, const Entry& entry) {
  statement.bindView(first, entry.uuid);
  statement.bindInt(first + 1, entry.typeId);
  statement.bindInt(first + 2, entry.phoneId);
  statement.bindOptionalInt(first + 3, entry.sday);
  statement.bindOptionalInt(first + 4, entry.eday);
  if (entry.unit) {
    statement.bindView(first + 5, *entry.unit);
  } else {
    statement.bindNull(first + 5);
  }
  statement.bindInt(first + 6, entry.numeric);
  statement.bindInt(first + 7, entry.textual);
}

void EntryWriter::write(const Entry& entry) {
  pending_[held_++] = entry;
  if (entry.eday && entry.eday != entry.sday) {
    span_.bind(1, entry.uuid);
    span_.bindInt(2, entry.typeId);
    span_.bindInt(3, *entry.eday);
    span_.step();
    span_.reset();
  }
  if (held_ < kRows) return;
  for (std::size_t row = 0; row < kRows; ++row) {
    bindRow(rows_, static_cast<int>(row) * kColumns + 1, pending_[row]);
  }
  rows_.step();
  rows_.reset();
  held_ = 0;
}

void EntryWriter::flush() {
  for (std::size_t row = 0; row < held_; ++row) {
    bindRow(row_, 1, pending_[row]);
    row_.step();
    row_.reset();
  }
  held_ = 0;
}

void writeDays(sqlite::Connection& cache, const DayMap& days, bool merge) {
  auto insert = cache.prepare(
      std::string("INSERT INTO days VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12,?13)") +
      (merge ? " ON CONFLICT DO UPDATE SET n=n+excluded.n, vn=vn+excluded.vn, "
               "vsum=vsum+excluded.vsum, "
               "smin=CASE WHEN excluded.n=0 THEN smin WHEN n=0 THEN excluded.smin "
               "ELSE min(smin, excluded.smin) END, "
               "smax=CASE WHEN excluded.n=0 THEN smax WHEN n=0 THEN excluded.smax "
               "ELSE max(smax, excluded.smax) END, "
               "vmin=CASE WHEN excluded.vn=0 THEN vmin WHEN vn=0 THEN excluded.vmin "
               "ELSE min(vmin, excluded.vmin) END, "
               "vmax=CASE WHEN excluded.vn=0 THEN vmax WHEN vn=0 THEN excluded.vmax "
               "ELSE max(vmax, excluded.vmax) END, "
               "en=en+excluded.en, covered=covered+excluded.covered"
             : ""));
  for (const auto& [key, totals] : days) {
    insert.bindInt(1, std::get<0>(key));
    insert.bindInt(2, std::get<1>(key));
    insert.bindInt(3, std::get<2>(key));
    insert.bind(4, std::get<3>(key));
    insert.bindInt(5, totals.n);
    insert.bindInt(6, totals.vn);
    insert.bindReal(7, totals.vsum);
    insert.bindReal(8, totals.vmin);
    insert.bindReal(9, totals.vmax);
    insert.bindInt(10, totals.en);
    insert.bindInt(11, totals.covered);
    insert.bindInt(12, totals.smin);
    insert.bindInt(13, totals.smax);
    insert.step();
    insert.reset();
  }
}

std::optional<std::string> batchIdAt(sqlite::Connection& db, const std::string& rowid) {
  auto query = db.prepare("SELECT batch_id FROM ingest_batches WHERE rowid=?1");
  query.bind(1, rowid);
  if (!query.step()) return std::nullopt;
  return query.string(0);
}

void DayCache::Impl::syncBatchOrder() {
  for (;;) {
    const std::int64_t known =
        onCache([&] { return cache.single("SELECT coalesce(max(db_rowid), 0) FROM batches"); });
    auto query = db.prepare(
        "SELECT rowid, received_at, batch_id, coalesce(device, '') FROM ingest_batches "
        "WHERE rowid>?1 ORDER BY rowid LIMIT ?2");
    query.bindInt(1, known);
    query.bindInt(2, Reader::kChunkRows * 5);
    std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> rows;
    while (query.step())
      rows.emplace_back(query.integer(0), query.string(1), query.string(2), query.string(3));
    if (rows.empty()) return;
    onCache([&] {
      sqlite::Transaction transaction(cache, "BEGIN IMMEDIATE");
      auto insert = cache.prepare("INSERT INTO batches VALUES (?1, ?2, ?3, ?4)");
      auto phone = cache.prepare("INSERT OR IGNORE INTO phones (device) VALUES (?1)");
      std::string last;
      for (const auto& [rowid, received, id, device] : rows) {
        insert.bindInt(1, rowid);
        insert.bind(2, received);
        insert.bind(3, id);
        insert.bind(4, device);
        insert.step();
        insert.reset();
        if (device == last) continue;
        phone.bind(1, device);
        phone.step();
        phone.reset();
        last = device;
      }
      transaction.commit();
      return 0;
    });
  }
}

// Every batch up to `upto` from the cache's batch order, with its phone.
static PhoneIds scanBatches(sqlite::Connection& cache, std::int64_t upto) {
  PhoneIds phones;
  auto query = cache.prepare(
      "SELECT b.batch_id, p.id FROM batches b JOIN phones p ON p.device = b.device "
      "WHERE b.db_rowid <= ?1");
  query.bindInt(1, upto);
  while (query.step()) phones.emplace(query.string(0), query.integer(1));
  return phones;
}

bool DayCache::Impl::scanChunk(std::int64_t& done) {
  return onCache([&] {
    sqlite::Transaction transaction(cache, "BEGIN IMMEDIATE");
    const std::int64_t after = std::stoll(meta("scan_after").value_or("0"));
    if (scanPhones.empty()) scanPhones = scanBatches(cache, std::stoll(*meta("scan_upto")));
    DayMap days;
    DayCounter counter(days);
    Counts counts;
    TypeIds ids;
    EntryWriter entries(cache);
    std::int64_t rows = 0, reached = after;
    // Most rows share their batch and type with the row before.
    SampleFacts facts;
    Entry entry;
    std::string lastBatch, lastType;
    std::optional<std::int64_t> phone;
    std::int64_t id = 0;
    onDatabase([&] {
      auto query = db.prepare(std::string("SELECT ") + kFactColumns +
                              ", rowid FROM samples WHERE rowid > ?1 ORDER BY rowid LIMIT ?2");
      query.bindInt(1, after);
      query.bindInt(2, scanRows);
      while (query.step()) {
        ++rows;
        reached = query.integer(9);
        if (rows == 1 || query.text(8) != lastBatch) {
          lastBatch.assign(query.text(8));
          const auto batch = scanPhones.find(lastBatch);
          phone = batch == scanPhones.end() ? std::nullopt : std::optional(batch->second);
        }
        if (!phone) continue;  // a later batch's
        readFacts(query, localDays, facts);
        facts.phone = *phone;
        if (lastType.empty() || facts.type != lastType) {
          id = typeId(facts.type, ids);
          lastType = facts.type;
        }
        fillEntry(entry, facts, id);
        onCache([&] {
          entries.write(entry);
          return 0;
        });
        counts.add(entry, 1);
        counter.add(id, facts);
      }
      return 0;
    });
    entries.flush();
    writeDays(cache, days, true);
    counts.write(cache);
    setMeta("scan_after", std::to_string(reached));
    const bool more = rows == scanRows;
    if (!more) setMeta("charted", "1");
    transaction.commit();
    done += reached - after;
    return more;
  });
}

bool DayCache::Impl::build(const Progress& progress, std::int64_t& done, std::int64_t total) {
  if (meta("built") == "1") return true;
  if (!meta("scan_upto")) {
    // What the batch order holds, which refresh() brought up to date just
    // now: every batch up to it can be told by its id.
    const std::int64_t upto =
        onCache([&] { return cache.single("SELECT coalesce(max(db_rowid), 0) FROM batches"); });
    setMeta("scan_upto", std::to_string(upto));
  }
  if (meta("charted") != "1") {
    for (;;) {
      const bool more = scanChunk(done);
      // Also once the scan is through: a caller may draw the charts first.
      if (progress && !progress(done, total)) return false;
      if (!more) break;
    }
  }
  onCache([&] {
    sqlite::Transaction transaction(cache, "BEGIN IMMEDIATE");
    if (meta("built") == "1") return 0;  // the other view of a pair finished it
    // Sorting for an index goes faster in a small page cache than in the
    // scan's large one, and with a second thread of SQLite's own to sort.
    cache.exec("PRAGMA cache_size=-2048");
    cache.exec("PRAGMA threads=2");
    cache.exec(kSampleIndexes);
    cache.exec("PRAGMA threads=0");
    cache.exec(kScanCacheSize);
    const std::string upto = *meta("scan_upto");
    setMeta("applied", upto);
    setMeta("applied_id", onDatabase([&] { return batchIdAt(db, upto).value_or(""); }));
    setMeta("built", "1");
    transaction.commit();
    return 0;
  });
  PhoneIds().swap(scanPhones);
  return true;
}

}  // namespace dovra

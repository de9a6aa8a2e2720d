// Bringing the day cache up to date: the first build scans the samples in
// uuid order, a chunk per transaction; later batches are applied one by one.
//
// A build may run while batches are stored. It first notes the newest batch
// (scan_upto); every batch after that is applied afterwards as if it came
// later, which re-reads each of its samples and recomputes the days they
// were and are on. Since the scan meets each uuid once, whatever state of a
// sample it saw is the state the cache remembers for it, and applying the
// batch that changed it corrects exactly those days.

#include "reading/day_cache_impl.h"

namespace dovra {

Entry entryOf(const SampleFacts& facts, std::int64_t typeId) {
  return {facts.uuid,
          typeId,
          facts.start,
          facts.startDay,
          facts.endDay,
          facts.unit,
          facts.value.has_value(),
          facts.textual};
}

void Counts::add(const Entry& entry, int sign) {
  Type& type = types[entry.typeId];
  type.count += sign;
  type.unparsedStart += entry.sday ? 0 : sign;
  type.unparsedSpan += entry.eday ? 0 : sign;
  type.numeric += entry.numeric ? sign : 0;
  type.textual += entry.textual ? sign : 0;
  if (entry.unit) units[{entry.typeId, *entry.unit}] += sign;
}

void Counts::write(sqlite3* cache) const {
  const auto type = sqlite::prepare(
      cache,
      "UPDATE types SET count=count+?2, unparsed_start=unparsed_start+?3, "
      "unparsed_span=unparsed_span+?4, numeric=numeric+?5, textual=textual+?6 WHERE id=?1");
  for (const auto& [id, change] : types) {
    const std::int64_t values[] = {id,
                                   change.count,
                                   change.unparsedStart,
                                   change.unparsedSpan,
                                   change.numeric,
                                   change.textual};
    for (int i = 0; i < 6; ++i) bindInt(type.get(), i + 1, values[i]);
    sqlite::step(type.get());
    sqlite3_reset(type.get());
  }
  const auto unit = sqlite::prepare(cache,
                                    "INSERT INTO units VALUES (?1, ?2, ?3) ON CONFLICT DO "
                                    "UPDATE SET count=count+excluded.count");
  for (const auto& [key, change] : units) {
    bindInt(unit.get(), 1, key.first);
    sqlite::bind(unit.get(), 2, key.second);
    bindInt(unit.get(), 3, change);
    sqlite::step(unit.get());
    sqlite3_reset(unit.get());
  }
}

void insertEntry(sqlite3_stmt* insert, const Entry& entry) {
  sqlite::bind(insert, 1, entry.uuid);
  bindInt(insert, 2, entry.typeId);
  bindOptionalInt(insert, 3, entry.start);
  bindOptionalInt(insert, 4, entry.sday);
  bindOptionalInt(insert, 5, entry.eday);
  if (entry.unit) {
    sqlite::bind(insert, 6, *entry.unit);
  } else {
    sqlite::bindNull(insert, 6);
  }
  bindInt(insert, 7, entry.numeric);
  bindInt(insert, 8, entry.textual);
  sqlite::step(insert);
  sqlite3_reset(insert);
}

void writeDays(sqlite3* cache, const DayMap& days, bool merge) {
  const auto insert = sqlite::prepare(
      cache, std::string("INSERT INTO days VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)") +
                 (merge ? " ON CONFLICT DO UPDATE SET n=n+excluded.n, vn=vn+excluded.vn, "
                          "vsum=vsum+excluded.vsum, "
                          "vmin=CASE WHEN excluded.vn=0 THEN vmin WHEN vn=0 THEN excluded.vmin "
                          "ELSE min(vmin, excluded.vmin) END, "
                          "vmax=CASE WHEN excluded.vn=0 THEN vmax WHEN vn=0 THEN excluded.vmax "
                          "ELSE max(vmax, excluded.vmax) END, "
                          "en=en+excluded.en, covered=covered+excluded.covered"
                        : ""));
  for (const auto& [key, totals] : days) {
    bindInt(insert.get(), 1, std::get<0>(key));
    bindInt(insert.get(), 2, std::get<1>(key));
    sqlite::bind(insert.get(), 3, std::get<2>(key));
    bindInt(insert.get(), 4, totals.n);
    bindInt(insert.get(), 5, totals.vn);
    sqlite3_bind_double(insert.get(), 6, totals.vsum);
    sqlite3_bind_double(insert.get(), 7, totals.vmin);
    sqlite3_bind_double(insert.get(), 8, totals.vmax);
    bindInt(insert.get(), 9, totals.en);
    bindInt(insert.get(), 10, totals.covered);
    sqlite::step(insert.get());
    sqlite3_reset(insert.get());
  }
}

std::int64_t single(sqlite3* db, const char* sql) {
  const auto query = sqlite::prepare(db, sql);
  sqlite::step(query.get());
  return sqlite3_column_int64(query.get(), 0);
}

std::optional<std::string> batchIdAt(sqlite3* db, const std::string& rowid) {
  const auto query = sqlite::prepare(db, "SELECT batch_id FROM ingest_batches WHERE rowid=?1");
  sqlite::bind(query.get(), 1, rowid);
  if (!sqlite::step(query.get())) return std::nullopt;
  return columnString(query.get(), 0);
}

void DayCache::Impl::syncBatchOrder() {
  for (;;) {
    const std::int64_t known = onCache(
        [&] { return single(cache.get(), "SELECT coalesce(max(db_rowid), 0) FROM batches"); });
    const auto query = sqlite::prepare(
        db,
        "SELECT rowid, received_at, batch_id FROM ingest_batches WHERE rowid>?1 ORDER BY "
        "rowid LIMIT ?2");
    bindInt(query.get(), 1, known);
    bindInt(query.get(), 2, kChunkRows * 5);
    std::vector<std::tuple<std::int64_t, std::string, std::string>> rows;
    while (sqlite::step(query.get()))
      rows.emplace_back(sqlite3_column_int64(query.get(), 0), columnString(query.get(), 1),
                        columnString(query.get(), 2));
    if (rows.empty()) return;
    onCache([&] {
      sqlite::Transaction transaction(cache.get(), "BEGIN IMMEDIATE");
      const auto insert = sqlite::prepare(cache.get(), "INSERT INTO batches VALUES (?1, ?2, ?3)");
      for (const auto& [rowid, received, id] : rows) {
        bindInt(insert.get(), 1, rowid);
        sqlite::bind(insert.get(), 2, received);
        sqlite::bind(insert.get(), 3, id);
        sqlite::step(insert.get());
        sqlite3_reset(insert.get());
      }
      transaction.commit();
      return 0;
    });
  }
}

bool DayCache::Impl::build(const Progress& progress, std::int64_t& done, std::int64_t total) {
  if (meta("built") == "1") return true;
  if (!meta("scan_upto")) {
    const std::int64_t upto = single(db, "SELECT coalesce(max(rowid), 0) FROM ingest_batches");
    setMeta("scan_upto", std::to_string(upto));
  }
  std::optional<std::string> after = meta("scan_after");
  TypeIds ids;
  for (;;) {
    std::vector<SampleFacts> chunk;
    {
      const auto query =
          sqlite::prepare(db, std::string("SELECT ") + kFactColumns + " FROM samples" +
                                  (after ? " WHERE uuid > ?2" : "") + " ORDER BY uuid LIMIT ?1");
      bindInt(query.get(), 1, kChunkRows);
      if (after) sqlite::bind(query.get(), 2, *after);
      while (sqlite::step(query.get())) chunk.push_back(readFacts(query.get()));
    }
    const bool last = static_cast<int>(chunk.size()) < kChunkRows;
    const std::string upto = *meta("scan_upto");
    const std::string uptoId = last ? batchIdAt(db, upto).value_or("") : "";
    onCache([&] {
      sqlite::Transaction transaction(cache.get(), "BEGIN IMMEDIATE");
      DayMap days;
      Counts counts;
      const auto insert = sqlite::prepare(cache.get(), kInsertEntry);
      for (const SampleFacts& facts : chunk) {
        const std::int64_t id = typeId(facts.type, ids);
        const Entry entry = entryOf(facts, id);
        insertEntry(insert.get(), entry);
        counts.add(entry, 1);
        count(days, id, facts);
      }
      writeDays(cache.get(), days, true);
      counts.write(cache.get());
      if (!chunk.empty()) setMeta("scan_after", chunk.back().uuid);
      if (last) {
        sqlite::exec(cache.get(), kSampleIndexes);
        setMeta("applied", upto);
        setMeta("applied_id", uptoId);
        setMeta("built", "1");
      }
      transaction.commit();
      return 0;
    });
    done += static_cast<std::int64_t>(chunk.size());
    if (static_cast<int>(chunk.size()) < kChunkRows) return true;
    after = chunk.back().uuid;
    if (progress && !progress(done, total)) return false;
  }
}

}  // namespace dovra

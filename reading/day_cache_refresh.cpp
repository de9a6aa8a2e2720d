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
  return {facts.uuid,     typeId,       facts.phone, facts.start,
          facts.startDay, facts.endDay, facts.unit,  facts.value.has_value(),
          facts.textual};
}

void Counts::add(const Entry& entry, int sign) {
  Type& type = types[{entry.typeId, entry.phoneId}];
  type.count += sign;
  type.unparsedStart += entry.sday ? 0 : sign;
  type.unparsedSpan += entry.eday ? 0 : sign;
  type.numeric += entry.numeric ? sign : 0;
  type.textual += entry.textual ? sign : 0;
  if (entry.unit) units[{entry.typeId, entry.phoneId, *entry.unit}] += sign;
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

void insertEntry(sqlite::Statement& insert, const Entry& entry) {
  insert.bind(1, entry.uuid);
  insert.bindInt(2, entry.typeId);
  insert.bindInt(3, entry.phoneId);
  insert.bindOptionalInt(4, entry.start);
  insert.bindOptionalInt(5, entry.sday);
  insert.bindOptionalInt(6, entry.eday);
  insert.bindOptional(7, entry.unit);
  insert.bindInt(8, entry.numeric);
  insert.bindInt(9, entry.textual);
  insert.step();
  insert.reset();
}

void writeDays(sqlite::Connection& cache, const DayMap& days, bool merge) {
  auto insert =
      cache.prepare(std::string("INSERT INTO days VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11)") +
                    (merge ? " ON CONFLICT DO UPDATE SET n=n+excluded.n, vn=vn+excluded.vn, "
                             "vsum=vsum+excluded.vsum, "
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

bool DayCache::Impl::build(const Progress& progress, std::int64_t& done, std::int64_t total) {
  if (meta("built") == "1") return true;
  if (!meta("scan_upto")) {
    const std::int64_t upto = db.single("SELECT coalesce(max(rowid), 0) FROM ingest_batches");
    setMeta("scan_upto", std::to_string(upto));
  }
  std::optional<std::string> after = meta("scan_after");
  TypeIds ids;
  if (phoneOfBatch.empty()) {
    onCache([&] {
      auto query = cache.prepare(
          "SELECT b.batch_id, p.id FROM batches b JOIN phones p ON p.device = b.device");
      while (query.step()) phoneOfBatch.emplace(query.string(0), query.integer(1));
      return 0;
    });
  }
  for (;;) {
    std::vector<SampleFacts> chunk;
    {
      auto query = db.prepare(std::string("SELECT ") + kFactColumns + " FROM samples" +
                              (after ? " WHERE uuid > ?2" : "") + " ORDER BY uuid LIMIT ?1");
      query.bindInt(1, Reader::kChunkRows);
      if (after) query.bind(2, *after);
      while (query.step()) chunk.push_back(readFacts(query));
    }
    const bool last = static_cast<int>(chunk.size()) < Reader::kChunkRows;
    const std::string upto = *meta("scan_upto");
    const std::string uptoId = last ? batchIdAt(db, upto).value_or("") : "";
    onCache([&] {
      sqlite::Transaction transaction(cache, "BEGIN IMMEDIATE");
      PhoneIds phones;
      placePhones(chunk, phones);
      DayMap days;
      Counts counts;
      auto insert = cache.prepare(kInsertEntry);
      for (const SampleFacts& facts : chunk) {
        const std::int64_t id = typeId(facts.type, ids);
        const Entry entry = entryOf(facts, id);
        insertEntry(insert, entry);
        counts.add(entry, 1);
        count(days, id, facts);
      }
      writeDays(cache, days, true);
      counts.write(cache);
      if (!chunk.empty()) setMeta("scan_after", chunk.back().uuid);
      if (last) {
        cache.exec(kSampleIndexes);
        setMeta("applied", upto);
        setMeta("applied_id", uptoId);
        setMeta("built", "1");
      }
      transaction.commit();
      return 0;
    });
    done += static_cast<std::int64_t>(chunk.size());
    if (static_cast<int>(chunk.size()) < Reader::kChunkRows) {
      PhoneIds().swap(phoneOfBatch);
      return true;
    }
    after = chunk.back().uuid;
    if (progress && !progress(done, total)) return false;
  }
}

}  // namespace dovra

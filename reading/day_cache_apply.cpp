// Applying the batches stored since the cache last looked: which samples
// each touched, and the day buckets those samples were and are on,
// recomputed from the samples themselves.
//
// A batch's samples are found from its raw file (at its stored path, or where
// the data folder has moved to), whose bytes the batch row's digest vouches
// for: samples has no index on batch_id, so only a batch
// whose file is gone or altered costs a scan, by rowid ranges, one range per
// transaction. A sample that a later batch replaced again is found through
// that later batch, so reading what each batch names is enough.

#include <set>

#include "link/crypto.h"
#include "link/records.h"
#include "reading/day_cache_impl.h"
#include "storage/raw_archive.h"

namespace dovra {
namespace {

constexpr std::int64_t kScanRange = 20000;  // rowids per transaction of a batch_id scan
constexpr std::size_t kLookups = 500;       // uuids per lookup transaction

struct PendingBatch {
  std::int64_t rowid = 0;
  std::string id, rawPath, digest;
};

std::vector<std::string> scanForBatch(sqlite3* db, const char* table, const std::string& id) {
  const std::string last = std::string("SELECT coalesce(max(rowid), 0) FROM ") + table;
  const std::int64_t end = single(db, last.c_str());
  std::vector<std::string> uuids;
  for (std::int64_t from = 0; from < end; from += kScanRange) {
    const auto query = sqlite::prepare(db, std::string("SELECT uuid FROM ") + table +
                                               " WHERE rowid>?1 AND rowid<=?2 AND batch_id=?3");
    bindInt(query.get(), 1, from);
    bindInt(query.get(), 2, from + kScanRange);
    sqlite::bind(query.get(), 3, id);
    while (sqlite::step(query.get())) uuids.push_back(columnString(query.get(), 0));
  }
  return uuids;
}

// Every uuid the batch stored or deleted.
std::set<std::string> uuidsOf(sqlite3* db, const std::filesystem::path& dataFolder,
                              const PendingBatch& batch) {
  std::set<std::string> uuids;
  try {
    const Bytes bytes = openStoredRaw(batch.rawPath, dataFolder).read();
    if (crypto::hex(crypto::sha256(bytes)) == batch.digest) {
      const SyncBatch stored = decode<SyncBatch>(bytes);
      for (const SyncSample& sample : stored.samples) uuids.insert(sample.uuid);
      for (const DeletedSample& deletion : stored.deleted) uuids.insert(deletion.uuid);
      return uuids;
    }
  } catch (const std::exception&) {
    // Unreadable or not a batch: scanned for below.
  }
  for (const char* table : {"samples", "deleted_samples"}) {
    for (std::string& uuid : scanForBatch(db, table, batch.id)) uuids.insert(std::move(uuid));
  }
  return uuids;
}

// The current rows of `uuids`, in short transactions.
std::vector<SampleFacts> lookUp(sqlite3* db, const std::vector<std::string>& uuids) {
  std::vector<SampleFacts> found;
  for (std::size_t from = 0; from < uuids.size(); from += kLookups) {
    const std::size_t count = std::min(kLookups, uuids.size() - from);
    std::string sql = std::string("SELECT ") + kFactColumns + " FROM samples WHERE uuid IN (?";
    for (std::size_t i = 1; i < count; ++i) sql += ",?";
    const auto query = sqlite::prepare(db, sql + ")");
    for (std::size_t i = 0; i < count; ++i)
      sqlite::bind(query.get(), static_cast<int>(i + 1), uuids[from + i]);
    while (sqlite::step(query.get())) found.push_back(readFacts(query.get()));
  }
  return found;
}

using Days = std::set<std::pair<std::int64_t, Millis>>;  // (type id, day)

void touch(Days& days, const Entry& entry) {
  if (entry.sday) days.insert({entry.typeId, *entry.sday});
  if (entry.eday) days.insert({entry.typeId, *entry.eday});
}

// The remembered entries of `uuids`, removed from the cache.
std::vector<Entry> takeEntries(sqlite3* cache, const std::set<std::string>& uuids) {
  const auto select = sqlite::prepare(
      cache,
      "SELECT type_id, start, sday, eday, unit, numeric, textual FROM samples WHERE uuid=?1");
  const auto remove = sqlite::prepare(cache, "DELETE FROM samples WHERE uuid=?1");
  std::vector<Entry> entries;
  for (const std::string& uuid : uuids) {
    sqlite::bind(select.get(), 1, uuid);
    if (sqlite::step(select.get())) {
      Entry entry;
      entry.uuid = uuid;
      entry.typeId = sqlite3_column_int64(select.get(), 0);
      entry.start = columnOptionalInt(select.get(), 1);
      entry.sday = columnOptionalInt(select.get(), 2);
      entry.eday = columnOptionalInt(select.get(), 3);
      entry.unit = columnOptionalText(select.get(), 4);
      entry.numeric = sqlite3_column_int64(select.get(), 5) != 0;
      entry.textual = sqlite3_column_int64(select.get(), 6) != 0;
      entries.push_back(std::move(entry));
      sqlite::bind(remove.get(), 1, uuid);
      sqlite::step(remove.get());
      sqlite3_reset(remove.get());
    }
    sqlite3_reset(select.get());
  }
  return entries;
}

}  // namespace

// The buckets of `days` from the samples the cache has on them, read anew.
// A sample that a batch not yet applied has moved or retyped is left out
// here and counted where that batch puts it.
static void recompute(DayCache::Impl& impl, const Days& days) {
  for (const auto& [typeId, day] : days) {
    std::vector<std::string> uuids;
    std::string type;
    onCache([&, typeId = typeId, day = day] {
      const auto query =
          sqlite::prepare(impl.cache.get(),
                          "SELECT uuid FROM samples WHERE type_id=?1 AND sday=?2 UNION "
                          "SELECT uuid FROM samples WHERE type_id=?1 AND eday=?2");
      bindInt(query.get(), 1, typeId);
      bindInt(query.get(), 2, day);
      while (sqlite::step(query.get())) uuids.push_back(columnString(query.get(), 0));
      const auto name = sqlite::prepare(impl.cache.get(), "SELECT type FROM types WHERE id=?1");
      bindInt(name.get(), 1, typeId);
      if (sqlite::step(name.get())) type = columnString(name.get(), 0);
      return 0;
    });
    DayMap totals;
    const Days only{{typeId, day}};
    for (const SampleFacts& facts : onDatabase([&] { return lookUp(impl.db, uuids); })) {
      if (facts.type == type) count(totals, typeId, facts, &only);
    }
    onCache([&, typeId = typeId, day = day] {
      const auto remove =
          sqlite::prepare(impl.cache.get(), "DELETE FROM days WHERE type_id=?1 AND day=?2");
      bindInt(remove.get(), 1, typeId);
      bindInt(remove.get(), 2, day);
      sqlite::step(remove.get());
      writeDays(impl.cache.get(), totals, false);
      return 0;
    });
  }
}

bool DayCache::Impl::apply(const Progress& progress, std::int64_t& done, std::int64_t total) {
  for (;;) {
    const std::string applied = meta("applied").value_or("0");
    std::vector<PendingBatch> pending;
    {
      const auto query = sqlite::prepare(
          db,
          "SELECT rowid, batch_id, raw_path, sha256 FROM ingest_batches WHERE rowid>?1 "
          "ORDER BY rowid LIMIT 100");
      sqlite::bind(query.get(), 1, applied);
      while (sqlite::step(query.get()))
        pending.push_back({sqlite3_column_int64(query.get(), 0), columnString(query.get(), 1),
                           columnString(query.get(), 2), columnString(query.get(), 3)});
    }
    if (pending.empty()) return true;
    for (const PendingBatch& batch : pending) {
      const std::set<std::string> uuids = uuidsOf(db, dataFolder, batch);
      const std::vector<SampleFacts> now = lookUp(db, {uuids.begin(), uuids.end()});
      onCache([&] {
        sqlite::Transaction transaction(cache.get(), "BEGIN IMMEDIATE");
        Days days;
        Counts counts;
        for (const Entry& old : takeEntries(cache.get(), uuids)) {
          touch(days, old);
          counts.add(old, -1);
        }
        const auto insert = sqlite::prepare(cache.get(), kInsertEntry);
        // Kept to this transaction: a type it makes is gone if it rolls back.
        TypeIds ids;
        for (const SampleFacts& facts : now) {
          const Entry entry = entryOf(facts, typeId(facts.type, ids));
          insertEntry(insert.get(), entry);
          touch(days, entry);
          counts.add(entry, 1);
        }
        counts.write(cache.get());
        recompute(*this, days);
        setMeta("applied", std::to_string(batch.rowid));
        setMeta("applied_id", batch.id);
        transaction.commit();
        return 0;
      });
      ++done;
      if (progress && !progress(done, total)) return false;
    }
  }
}

}  // namespace dovra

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

struct PendingBatch {
  std::int64_t rowid = 0;
  std::string id, rawPath, digest;
};

std::vector<std::string> scanForBatch(sqlite::Connection& db, const char* table,
                                      const std::string& id) {
  const std::string last = std::string("SELECT coalesce(max(rowid), 0) FROM ") + table;
  const std::int64_t end = db.single(last.c_str());
  std::vector<std::string> uuids;
  for (std::int64_t from = 0; from < end; from += kScanRange) {
    auto query = db.prepare(std::string("SELECT uuid FROM ") + table +
                            " WHERE rowid>?1 AND rowid<=?2 AND batch_id=?3");
    query.bindInt(1, from);
    query.bindInt(2, from + kScanRange);
    query.bind(3, id);
    while (query.step()) uuids.push_back(query.string(0));
  }
  return uuids;
}

// Every uuid the batch stored or deleted.
std::set<std::string> uuidsOf(sqlite::Connection& db, const std::filesystem::path& dataFolder,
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

// The current rows of `uuids`, in short transactions (sqlite::kInListKeys each).
std::vector<SampleFacts> lookUp(sqlite::Connection& db, const std::vector<std::string>& uuids,
                                timetext::LocalDays& days) {
  std::vector<SampleFacts> found;
  sqlite::selectIn(db, std::string("SELECT ") + kFactColumns + " FROM samples WHERE uuid IN ",
                   uuids, [&](sqlite::Statement& row) { found.push_back(readFacts(row, days)); });
  return found;
}

using Days = std::set<std::pair<std::int64_t, Millis>>;  // (type id, day)

void touch(Days& days, const Entry& entry) {
  if (entry.sday) days.insert({entry.typeId, *entry.sday});
  if (entry.eday) days.insert({entry.typeId, *entry.eday});
}

// The remembered entries of `uuids`, removed from the cache.
std::vector<Entry> takeEntries(sqlite::Connection& cache, const std::set<std::string>& uuids) {
  auto select = cache.prepare(
      "SELECT type_id, sday, eday, unit, numeric, textual, phone_id FROM samples "
      "WHERE uuid=?1");
  auto remove = cache.prepare("DELETE FROM samples WHERE uuid=?1");
  auto removeSpan = cache.prepare("DELETE FROM spans WHERE uuid=?1");
  std::vector<Entry> entries;
  for (const std::string& uuid : uuids) {
    select.bind(1, uuid);
    // One entry a uuid; should there ever be two, both go.
    bool found = false;
    while (select.step()) {
      found = true;
      Entry entry;
      entry.uuid = uuid;
      entry.typeId = select.integer(0);
      entry.sday = select.optionalInt(1);
      entry.eday = select.optionalInt(2);
      entry.unit = select.optionalText(3);
      entry.numeric = select.integer(4) != 0;
      entry.textual = select.integer(5) != 0;
      entry.phoneId = select.integer(6);
      entries.push_back(std::move(entry));
    }
    select.reset();
    if (!found) continue;
    for (sqlite::Statement* statement : {&remove, &removeSpan}) {
      statement->bind(1, uuid);
      statement->step();
      statement->reset();
    }
  }
  return entries;
}

}  // namespace

// The buckets of `days` from the samples the cache has on them, read anew.
// A sample that a batch not yet applied has moved or retyped is left out
// here and counted where that batch puts it. Every phone's rows of a day are
// recomputed, each sample counted for the phone of the batch that wrote it
// last, so a sample another phone's batch took over moves with it.
static void recompute(DayCache::Impl& impl, const Days& days, PhoneIds& phones) {
  for (const auto& [typeId, day] : days) {
    std::vector<std::string> uuids;
    std::string type;
    onCache([&, typeId = typeId, day = day] {
      auto query = impl.cache.prepare(
          "SELECT uuid FROM samples WHERE type_id=?1 AND sday=?2 UNION "
          "SELECT uuid FROM spans WHERE type_id=?1 AND eday=?2");
      query.bindInt(1, typeId);
      query.bindInt(2, day);
      while (query.step()) uuids.push_back(query.string(0));
      auto name = impl.cache.prepare("SELECT type FROM types WHERE id=?1");
      name.bindInt(1, typeId);
      if (name.step()) type = name.string(0);
      return 0;
    });
    DayMap totals;
    const Days only{{typeId, day}};
    std::vector<SampleFacts> found =
        onDatabase([&] { return lookUp(impl.db, uuids, impl.localDays); });
    impl.placePhones(found, phones);
    for (const SampleFacts& facts : found) {
      if (facts.type == type) count(totals, typeId, facts, &only);
    }
    onCache([&, typeId = typeId, day = day] {
      auto remove = impl.cache.prepare("DELETE FROM days WHERE type_id=?1 AND day=?2");
      remove.bindInt(1, typeId);
      remove.bindInt(2, day);
      remove.step();
      writeDays(impl.cache, totals, false);
      return 0;
    });
  }
}

bool DayCache::Impl::apply(const Progress& progress, std::int64_t& done, std::int64_t total) {
  for (;;) {
    const std::string applied = meta("applied").value_or("0");
    std::vector<PendingBatch> pending;
    {
      auto query = db.prepare(
          "SELECT rowid, batch_id, raw_path, sha256 FROM ingest_batches WHERE rowid>?1 "
          "ORDER BY rowid LIMIT 100");
      query.bind(1, applied);
      while (query.step())
        pending.push_back({query.integer(0), query.string(1), query.string(2), query.string(3)});
    }
    if (pending.empty()) return true;
    for (const PendingBatch& batch : pending) {
      const std::set<std::string> uuids = uuidsOf(db, dataFolder, batch);
      std::vector<SampleFacts> now = lookUp(db, {uuids.begin(), uuids.end()}, localDays);
      onCache([&] {
        sqlite::Transaction transaction(cache, "BEGIN IMMEDIATE");
        PhoneIds phones;
        placePhones(now, phones);
        Days days;
        Counts counts;
        for (const Entry& old : takeEntries(cache, uuids)) {
          touch(days, old);
          counts.add(old, -1);
        }
        EntryWriter entries(cache);
        // Kept to this transaction: a type it makes is gone if it rolls back.
        TypeIds ids;
        for (const SampleFacts& facts : now) {
          const Entry entry = entryOf(facts, typeId(facts.type, ids));
          entries.write(entry);
          touch(days, entry);
          counts.add(entry, 1);
        }
        entries.flush();  // before the days are read back
        counts.write(cache);
        recompute(*this, days, phones);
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

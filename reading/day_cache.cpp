#include "reading/day_cache.h"

#include <sys/stat.h>

#include <cstdlib>
#include <system_error>

#include "paths/layout.h"
#include "reading/day_cache_impl.h"
#include "reading/fnv1a.h"
#include "reading/time_text.h"

namespace dovra {
namespace {

constexpr const char* kVersion = "3";

// Sources are "" (none) or "=" + the name, so that no name is its own source
// in a primary key, where NULL may not stand. Phones are the batches' device
// text, "" for none; the counts, units, samples and days are kept per phone.
constexpr const char* kCacheSchema =
    "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS phones (id INTEGER PRIMARY KEY, device TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS types (id INTEGER PRIMARY KEY, type TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS counts (type_id INTEGER, phone_id INTEGER,"
    "  count INTEGER NOT NULL DEFAULT 0, unparsed_start INTEGER NOT NULL DEFAULT 0,"
    "  unparsed_span INTEGER NOT NULL DEFAULT 0, numeric INTEGER NOT NULL DEFAULT 0,"
    "  textual INTEGER NOT NULL DEFAULT 0, PRIMARY KEY (type_id, phone_id)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS units (type_id INTEGER, phone_id INTEGER, unit TEXT,"
    "  count INTEGER NOT NULL, PRIMARY KEY (type_id, phone_id, unit)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS samples (uuid TEXT NOT NULL, type_id INTEGER NOT NULL,"
    "  phone_id INTEGER NOT NULL, sday INTEGER, eday INTEGER, unit TEXT,"
    "  numeric INTEGER NOT NULL, textual INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS spans (uuid TEXT NOT NULL, type_id INTEGER NOT NULL,"
    "  eday INTEGER NOT NULL);"
    "CREATE INDEX IF NOT EXISTS spans_by_uuid ON spans (uuid);"
    "CREATE INDEX IF NOT EXISTS spans_by_end ON spans (type_id, eday);"
    "CREATE TABLE IF NOT EXISTS days (type_id INTEGER, day INTEGER, phone_id INTEGER,"
    "  source TEXT, n INTEGER, vn INTEGER, vsum REAL, vmin REAL, vmax REAL, en INTEGER,"
    "  covered INTEGER, smin INTEGER, smax INTEGER,"
    "  PRIMARY KEY (type_id, day, phone_id, source)) WITHOUT ROWID;"
    "CREATE TABLE IF NOT EXISTS batches (db_rowid INTEGER PRIMARY KEY, received_at TEXT,"
    "  batch_id TEXT, device TEXT NOT NULL);"
    "CREATE INDEX IF NOT EXISTS batches_by_time ON batches (received_at, batch_id);"
    "CREATE INDEX IF NOT EXISTS batches_by_phone ON batches (device, received_at, batch_id);";

}  // namespace

// Made once the build's scan is done: sorting the whole table once costs far
// less than keeping each index up row by row. Not unique: a uuid's entry is
// taken out before it is written again. Samples that end on another day
// than they start are found by their end day in spans, a small table whose
// indexes are kept up as it is written.
const char* const kSampleIndexes =
    "CREATE INDEX IF NOT EXISTS samples_by_uuid ON samples (uuid);"
    "CREATE INDEX IF NOT EXISTS samples_by_day ON samples (type_id, sday);";

namespace {

std::string nameHash(const std::string& text) {
  Fnv1a hash;
  hash.addBytes(text);
  return hash.hex();
}

// Who the cache belongs to: the database file, by path and by identity (a
// rebuild writes a new file under the same name), and the time zone.
std::vector<std::pair<const char*, std::string>> owner(const std::filesystem::path& database) {
  struct stat status {};
  if (::stat(database.c_str(), &status) != 0) status = {};
  return {{"version", kVersion},
          {"database", database.string()},
          {"file", std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino)},
          {"zone", timetext::zoneFingerprint()}};
}

CacheRefused unusable(const std::filesystem::path& folder) {
  return CacheRefused({folder, CacheProblem::Why::unusableFile, DovraError::Reason::otherFiles});
}

void removeCacheFiles(const std::filesystem::path& file) {
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    std::filesystem::remove(file.string() + suffix, ignored);
}

}  // namespace

std::filesystem::path DayCache::defaultFolder() {
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) {
    const std::filesystem::path folder(xdg);
    if (folder.is_absolute()) return folder / "dovra";
  }
  return home() / ".cache" / "dovra";
}

void DayCache::Impl::open() {
  PhoneIds().swap(scanPhones);
  localDays = {};
  prepareCacheFile(file, user);
  onCache([&] {
    cache =
        sqlite::open(file, sqlite::readWrite | sqlite::create | sqlite::noFollow | sqlite::noMutex);
    cache.exec("PRAGMA journal_mode=WAL");
    cache.exec("PRAGMA synchronous=NORMAL");
    // Applying batches touches index pages all over the file: keep them in
    // memory, and copy the log back less often.
    cache.exec(kScanCacheSize);
    cache.exec("PRAGMA wal_autocheckpoint=8192");
    cache.exec(kCacheSchema);
    return 0;
  });
  const auto who = owner(database);
  const bool fresh = !meta("version");
  bool ours = true;
  for (const auto& [key, value] : who) ours = ours && meta(key) == value;
  if (!fresh && ours) {
    // The last batch applied must still be there as it was: a database
    // rebuilt in place, under the same inode, fails this.
    if (const auto applied = meta("applied"); applied && *applied != "0") {
      const auto id = batchIdAt(db, *applied);
      ours = id && meta("applied_id") == *id;
    }
  }
  if (!fresh && !ours) return reset();
  if (fresh) {
    onCache([&] {
      for (const auto& [key, value] : who) setMeta(key, value);
      setMeta("applied", "0");
      return 0;
    });
  }
}

void DayCache::Impl::reset() {
  cache.close();
  removeCacheFiles(file);
  open();
}

std::optional<std::string> DayCache::Impl::meta(const char* key) {
  return onCache([&]() -> std::optional<std::string> {
    auto query = cache.prepare("SELECT value FROM meta WHERE key=?1");
    query.bind(1, key);
    if (!query.step()) return std::nullopt;
    return query.string(0);
  });
}

void DayCache::Impl::setMeta(const char* key, const std::string& value) {
  onCache([&] {
    auto query = cache.prepare("INSERT OR REPLACE INTO meta VALUES (?1, ?2)");
    query.bind(1, key);
    query.bind(2, value);
    query.step();
    return 0;
  });
}

std::int64_t DayCache::Impl::typeId(const std::string& type, TypeIds& known) {
  if (const auto found = known.find(type); found != known.end()) return found->second;
  const std::int64_t id = onCache([&] {
    auto insert = cache.prepare("INSERT OR IGNORE INTO types (type) VALUES (?1)");
    insert.bind(1, type);
    insert.step();
    auto query = cache.prepare("SELECT id FROM types WHERE type=?1");
    query.bind(1, type);
    query.step();
    return query.integer(0);
  });
  known.emplace(type, id);
  return id;
}

std::optional<std::int64_t> DayCache::Impl::phoneIdOf(const std::string& device) {
  return onCache([&]() -> std::optional<std::int64_t> {
    auto query = cache.prepare("SELECT id FROM phones WHERE device=?1");
    query.bind(1, device);
    if (!query.step()) return std::nullopt;
    return query.integer(0);
  });
}

void DayCache::Impl::placePhones(std::vector<SampleFacts>& facts, PhoneIds& local) {
  for (SampleFacts& sample : facts) {
    if (const auto known = local.find(sample.batch); known != local.end()) {
      sample.phone = known->second;
      continue;
    }
    const std::string device = onDatabase([&] {
      auto query = db.prepare("SELECT coalesce(device, '') FROM ingest_batches WHERE batch_id=?1");
      query.bind(1, sample.batch);
      return query.step() ? query.string(0) : std::string();
    });
    sample.phone = onCache([&] {
      auto insert = cache.prepare("INSERT OR IGNORE INTO phones (device) VALUES (?1)");
      insert.bind(1, device);
      insert.step();
      return *phoneIdOf(device);
    });
    local.emplace(sample.batch, sample.phone);
  }
}

// A cache that cannot be opened is deleted and made once more; a second
// failure means the folder cannot hold one.
DayCache::DayCache(const std::filesystem::path& folder, Reader& reader, uid_t user, int scanRows)
    : impl_(new Impl{folder,
                     {},
                     std::filesystem::absolute(reader.file()),
                     reader.dataFolder(),
                     reader.connection(),
                     user,
                     scanRows,
                     {},
                     {},
                     {}}) {
  impl_->file = folder / ("days-" + nameHash(impl_->database.string()) + ".sqlite3");
  try {
    impl_->open();
  } catch (const CacheFailure&) {
    try {
      impl_->reset();
    } catch (const CacheFailure&) {
      throw unusable(folder);
    }
  }
}

DayCache::~DayCache() = default;

bool DayCache::refresh(const Progress& progress) {
  for (int attempt = 0;; ++attempt) {
    try {
      if (impl_->meta("zone") != timetext::zoneFingerprint()) impl_->reset();
      impl_->syncBatchOrder();
      std::int64_t done = 0, total = 0;
      const std::int64_t applied = std::stoll(impl_->meta("applied").value_or("0"));
      total += impl_->db.single("SELECT coalesce(max(rowid), 0) FROM ingest_batches") - applied;
      // The scan's share is the rowids it has yet to pass.
      if (impl_->meta("charted") != "1") {
        total += impl_->db.single("SELECT coalesce(max(rowid), 0) FROM samples") -
                 std::stoll(impl_->meta("scan_after").value_or("0"));
      }
      if (!impl_->build(progress, done, total)) return false;
      return impl_->apply(progress, done, total);
    } catch (const CacheFailure&) {
      if (attempt > 0) throw unusable(impl_->folder);
      impl_->reset();
    } catch (const DatabaseFailure& failure) {
      throw failure.error;
    }
  }
}

const std::filesystem::path& DayCache::file() const { return impl_->file; }

}  // namespace dovra

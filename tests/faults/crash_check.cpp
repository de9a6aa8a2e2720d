#include "faults/crash_check.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <random>

#include "link/bytes.h"
#include "link/crypto.h"
#include "link/data_folder.h"
#include "link/records.h"
#include "link/timestamp.h"

namespace dovra::faults {
namespace {

struct CloseDatabase {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
struct FinalizeStatement {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;
using Statement = std::unique_ptr<sqlite3_stmt, FinalizeStatement>;
using Row = std::function<void(sqlite3_stmt*)>;

std::string column(sqlite3_stmt* statement, int i) {
  const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
  return value ? value : "";
}

// Runs `sql` with text arguments and hands each row to `row`; false on any
// SQLite failure.
bool query(sqlite3* db, const char* sql, const std::vector<std::string>& arguments,
           const Row& row) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &prepared, nullptr) != SQLITE_OK) return false;
  const Statement statement(prepared);
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    sqlite3_bind_text(prepared, static_cast<int>(i + 1), arguments[i].c_str(), -1,
                      SQLITE_TRANSIENT);
  }
  int step;
  while ((step = sqlite3_step(prepared)) == SQLITE_ROW) row(prepared);
  return step == SQLITE_DONE;
}

std::optional<std::uint64_t> indexOf(std::uint64_t seed, const std::string& id) {
  if (id.size() != 36) return std::nullopt;
  const std::uint64_t index = std::strtoull(id.c_str() + 24, nullptr, 16);
  if (batchId(seed, index) != id) return std::nullopt;
  return index;
}

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct BatchRow {
  std::uint64_t index = 0;
  std::size_t samples = 0, deleted = 0;
  std::string rawPath, sha256;
};

class Checker {
 public:
  Checker(sqlite3* db, std::uint64_t seed, const Sent& sent, Findings& findings)
      : db_(db), seed_(seed), sent_(sent), findings_(findings) {}

  void integrity() {
    std::string result;
    const bool ran =
        query(db_, "PRAGMA integrity_check", {}, [&](sqlite3_stmt* s) { result += column(s, 0); });
    findings_.integrityOk = ran && result == "ok";
    if (!findings_.integrityOk) fail("integrity_check: " + (ran ? result : "did not run"));
  }

  // Every row names a batch we sent and is whole; no sample or tombstone
  // names a batch without a row.
  void rows() {
    std::map<std::string, std::size_t> samples, tombstones;
    groups("SELECT batch_id, count(*) FROM samples GROUP BY batch_id", samples);
    groups("SELECT batch_id, count(*) FROM deleted_samples GROUP BY batch_id", tombstones);
    const bool ran = query(
        db_, "SELECT batch_id, sample_count, deleted_count, raw_path, sha256 FROM ingest_batches",
        {}, [&](sqlite3_stmt* s) { row(s, samples, tombstones); });
    if (!ran) fail("cannot read ingest_batches");
    for (const auto& [id, n] : samples)
      fail(std::to_string(n) + " samples of " + id + " without its batch row");
    for (const auto& [id, n] : tombstones)
      fail(std::to_string(n) + " tombstones of " + id + " without its batch row");
  }

  // An acknowledged batch is there with all of its own samples, found by uuid.
  void acknowledged() {
    for (const std::uint64_t index : sent_.acknowledged) {
      const std::string id = batchId(seed_, index);
      if (!stored_.count(index)) {
        fail("acknowledged batch " + id + " is missing");
        continue;
      }
      if (countByUuid("samples", id) != sampleCount(index))
        fail("acknowledged batch " + id + " lacks samples");
      if (countByUuid("deleted_samples", id) != kDeletions)
        fail("acknowledged batch " + id + " lacks tombstones");
    }
  }

  void rawFiles(Compared& compared, bool compareAll) {
    for (const auto& [index, row] : stored_) {
      const auto known = compared.find(index);
      if (!compareAll && known != compared.end()) {
        std::error_code error;
        if (std::filesystem::file_size(row.rawPath, error) != known->second || error) {
          fail("raw file of " + batchId(seed_, index) + " changed size");
        }
        continue;
      }
      const std::string expected = batchBytes(seed_, index);
      const auto actual = readFile(row.rawPath);
      if (actual != expected)
        fail("raw file of " + batchId(seed_, index) + " differs from what was sent");
      if (row.sha256 != crypto::hex(crypto::sha256(view(expected))))
        fail("digest of " + batchId(seed_, index));
      compared[index] = expected.size();
    }
  }

 private:
  void fail(std::string what) { findings_.violations.push_back(std::move(what)); }

  void groups(const char* sql, std::map<std::string, std::size_t>& into) {
    const bool ran = query(db_, sql, {}, [&](sqlite3_stmt* s) {
      into[column(s, 0)] = static_cast<std::size_t>(sqlite3_column_int64(s, 1));
    });
    if (!ran) fail(std::string("cannot run ") + sql);
  }

  void row(sqlite3_stmt* s, std::map<std::string, std::size_t>& samples,
           std::map<std::string, std::size_t>& tombstones) {
    const std::string id = column(s, 0);
    const auto index = indexOf(seed_, id);
    const std::size_t haveSamples = samples[id], haveTombstones = tombstones[id];
    samples.erase(id);
    tombstones.erase(id);
    if (!index || !sent_.attempted.count(*index))
      return fail("batch row " + id + " was never sent");
    ++findings_.stored;
    if (!sent_.acknowledged.count(*index)) findings_.storedUnacknowledged.insert(*index);
    BatchRow batch{*index, static_cast<std::size_t>(sqlite3_column_int64(s, 1)),
                   static_cast<std::size_t>(sqlite3_column_int64(s, 2)), column(s, 3),
                   column(s, 4)};
    if (batch.samples != sampleCount(*index) || batch.deleted != kDeletions)
      fail("wrong counts in row " + id);
    if (haveSamples != batch.samples || haveTombstones != batch.deleted) {
      fail("partial batch " + id + ": " + std::to_string(haveSamples) + " samples, " +
           std::to_string(haveTombstones) + " tombstones");
    }
    stored_[*index] = std::move(batch);
  }

  // Rows whose uuid begins with "<id>-" and that still name batch `id`.
  std::size_t countByUuid(const char* table, const std::string& id) {
    const std::string sql = std::string("SELECT count(*) FROM ") + table +
                            " WHERE uuid >= ? AND uuid < ? AND batch_id = ?";
    std::size_t n = 0;
    query(db_, sql.c_str(), {id + "-", id + ".", id},
          [&](sqlite3_stmt* s) { n = static_cast<std::size_t>(sqlite3_column_int64(s, 0)); });
    return n;
  }

  sqlite3* db_;
  std::uint64_t seed_;
  const Sent& sent_;
  Findings& findings_;
  std::map<std::uint64_t, BatchRow> stored_;
};

// A raw-file write cut short by a kill leaves its hidden temporary file; the
// app removes such files as it starts, so after a restart none is left.
void temporaryFiles(const std::filesystem::path& data, Findings& findings) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(layout::rawArchive(data), error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with(".")) {
      findings.violations.push_back("temporary file left: " + it->path().string());
    }
  }
}

}  // namespace

std::string batchId(std::uint64_t seed, std::uint64_t index) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-c0de-4000-8000-%012llx",
                static_cast<unsigned>(seed & 0xffffffffu),
                static_cast<unsigned long long>(index & 0xffffffffffffull));
  return text;
}

std::size_t sampleCount(std::uint64_t index) { return 300 + (index * 7919) % 2401; }

std::string batchBytes(std::uint64_t seed, std::uint64_t index) {
  std::mt19937_64 random(seed * 1000003 + index);
  const std::string id = batchId(seed, index);
  const auto base =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1714521600 + 3600 * index);
  SyncBatch batch{.batchId = id, .device = "iPhone", .sentAt = ISO8601::string(base)};
  for (std::size_t k = 0; k < sampleCount(index); ++k) {
    const auto start = base + std::chrono::seconds(k);
    batch.samples.push_back(
        {.uuid = id + "-s" + std::to_string(k),
         .type = k % 3 ? "quantity.heart_rate" : "quantity.step_count",
         .startAt = ISO8601::string(start),
         .endAt = ISO8601::string(start + std::chrono::seconds(30)),
         .value = static_cast<double>(random() % 2000) / 10,
         .unit = k % 3 ? "count/min" : "count",
         .sourceName = "Annas Watch",
         .sourceBundle = "com.example.watch",
         .deviceName = "watch-2",
         .metadata = {{"time_zone", "Europe/Berlin"}, {"n", std::to_string(random())}}});
  }
  for (std::size_t k = 0; k < kDeletions; ++k) {
    batch.deleted.push_back({.uuid = id + "-d" + std::to_string(k), .type = "quantity.heart_rate"});
  }
  const Bytes bytes = encode(batch);
  return std::string(text(bytes));
}

Findings check(const std::filesystem::path& data, std::uint64_t seed, const Sent& sent,
               Compared& compared, bool compareAll) {
  Findings findings;
  sqlite3* opened = nullptr;
  const int result =
      sqlite3_open_v2(layout::database(data).c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  const Database db(opened);
  if (result != SQLITE_OK) {
    findings.violations.push_back("cannot open the database");
    return findings;
  }
  sqlite3_busy_timeout(db.get(), static_cast<int>(layout::kBusyTimeout.count()));
  Checker checker(db.get(), seed, sent, findings);
  checker.integrity();
  checker.rows();
  checker.acknowledged();
  checker.rawFiles(compared, compareAll);
  temporaryFiles(data, findings);
  return findings;
}

}  // namespace dovra::faults

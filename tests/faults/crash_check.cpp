#include "tests/faults/crash_check.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>

#include "link/bytes.h"
#include "link/crypto.h"
#include "link/records.h"
#include "link/timestamp.h"
#include "tests/support/batches.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"

namespace dovra::faults {
namespace {

using test::Inspector;

std::size_t number(const std::optional<std::string>& text) {
  return text ? static_cast<std::size_t>(std::stoull(*text)) : 0;
}

std::optional<std::uint64_t> indexOf(std::uint64_t seed, const std::string& id) {
  if (id.size() != 36) return std::nullopt;
  const std::uint64_t index = std::strtoull(id.c_str() + 24, nullptr, 16);
  if (batchId(seed, index) != id) return std::nullopt;
  return index;
}

struct BatchRow {
  std::uint64_t index = 0;
  std::size_t samples = 0, deleted = 0;
  std::string rawPath, sha256;
};

// Each check records what does not hold; a query that fails is recorded
// too, and the checks after it still run.
class Checker {
 public:
  Checker(Inspector& db, std::uint64_t seed, const Sent& sent, Findings& findings)
      : db_(db), seed_(seed), sent_(sent), findings_(findings) {}

  void integrity() {
    std::string result;
    const bool ran = query("PRAGMA integrity_check", [&] {
      for (const Inspector::Row& row : db_.rows("PRAGMA integrity_check"))
        result += row[0].value_or("");
    });
    findings_.integrityOk = ran && result == "ok";
    if (ran && !findings_.integrityOk) fail("integrity_check: " + result);
  }

  // Every row names a batch we sent and is whole; no sample or tombstone
  // names a batch without a row.
  void rows() {
    std::map<std::string, std::size_t> samples, tombstones;
    groups("SELECT batch_id, count(*) FROM samples GROUP BY batch_id", samples);
    groups("SELECT batch_id, count(*) FROM deleted_samples GROUP BY batch_id", tombstones);
    const char* sql =
        "SELECT batch_id, sample_count, deleted_count, raw_path, sha256 FROM ingest_batches";
    query(sql, [&] {
      for (const Inspector::Row& r : db_.rows(sql)) row(r, samples, tombstones);
    });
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
      if (test::readFile(row.rawPath) != expected)
        fail("raw file of " + batchId(seed_, index) + " differs from what was sent");
      if (row.sha256 != crypto::hex(crypto::sha256(view(expected))))
        fail("digest of " + batchId(seed_, index));
      compared[index] = expected.size();
    }
  }

 private:
  void fail(std::string what) { findings_.violations.push_back(std::move(what)); }

  // Runs `read`; false, with the failure recorded, when its SQL fails.
  template <class Read>
  bool query(const std::string& sql, Read&& read) {
    try {
      read();
      return true;
    } catch (const std::runtime_error& error) {
      fail("cannot run " + sql + ": " + error.what());
      return false;
    }
  }

  void groups(const char* sql, std::map<std::string, std::size_t>& into) {
    query(sql, [&] {
      for (const Inspector::Row& row : db_.rows(sql)) into[row[0].value_or("")] = number(row[1]);
    });
  }

  void row(const Inspector::Row& r, std::map<std::string, std::size_t>& samples,
           std::map<std::string, std::size_t>& tombstones) {
    const std::string id = r[0].value_or("");
    const auto index = indexOf(seed_, id);
    const std::size_t haveSamples = samples[id], haveTombstones = tombstones[id];
    samples.erase(id);
    tombstones.erase(id);
    if (!index || !sent_.attempted.count(*index))
      return fail("batch row " + id + " was never sent");
    ++findings_.stored;
    if (!sent_.acknowledged.count(*index)) findings_.storedUnacknowledged.insert(*index);
    BatchRow batch{*index, number(r[1]), number(r[2]), r[3].value_or(""), r[4].value_or("")};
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
    query(sql, [&] { n = number(db_.value(sql, {id + "-", id + ".", id})); });
    return n;
  }

  Inspector& db_;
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

// The shape of test::batch, with the variety of a real phone's samples.
std::string batchBytes(std::uint64_t seed, std::uint64_t index) {
  std::mt19937_64 random(seed * 1000003 + index);
  SyncBatch batch =
      test::batch(batchId(seed, index), {.samples = sampleCount(index), .deletions = kDeletions});
  const auto base =
      std::chrono::system_clock::time_point{} + std::chrono::seconds(1714521600 + 3600 * index);
  batch.sentAt = ISO8601::string(base);
  for (std::size_t k = 0; k < batch.samples.size(); ++k) {
    SyncSample& sample = batch.samples[k];
    const auto start = base + std::chrono::seconds(k);
    if (k % 3 == 0) {
      sample.type = "quantity.step_count";
      sample.unit = "count";
    }
    sample.startAt = ISO8601::string(start);
    sample.endAt = ISO8601::string(start + std::chrono::seconds(30));
    sample.value = static_cast<double>(random() % 2000) / 10;
    sample.sourceName = "Annas Watch";
    sample.sourceBundle = "com.example.watch";
    sample.deviceName = "watch-2";
    sample.metadata = {{"time_zone", "Europe/Berlin"}, {"n", std::to_string(random())}};
  }
  for (DeletedSample& deletion : batch.deleted) deletion.type = "quantity.heart_rate";
  return std::string(text(encode(batch)));
}

Findings check(const std::filesystem::path& data, std::uint64_t seed, const Sent& sent,
               Compared& compared, bool compareAll) {
  Findings findings;
  std::optional<Inspector> db;
  try {
    db.emplace(Inspector::reading(data));
  } catch (const std::runtime_error& error) {
    findings.violations.push_back(std::string("cannot open the database: ") + error.what());
    return findings;
  }
  Checker checker(*db, seed, sent, findings);
  checker.integrity();
  checker.rows();
  checker.acknowledged();
  checker.rawFiles(compared, compareAll);
  temporaryFiles(data, findings);
  return findings;
}

}  // namespace dovra::faults

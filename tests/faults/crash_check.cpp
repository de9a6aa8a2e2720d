/*
 * Makes test batches from a seed and an index, and checks a data folder against the indexes
 * attempted and acknowledged. A row in the database is traced back to its index through its id,
 * and its raw file is compared with bytes made afresh. The passes of the Checker have a fixed
 * order: rows() fills stored_, which acknowledged() and rawFiles() read. The caller's `compared`
 * carries over from one check to the next and spares repeated byte comparisons.
 */
#include "tests/faults/crash_check.h"

#include <chrono>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>

#include "base/bytes.h"
#include "link/crypto.h"
#include "link/records.h"
#include "link/timestamp.h"
#include "tests/support/batches.h"
#include "tests/support/inspector.h"
#include "tests/support/stored_batches.h"

namespace dovra::faults {
namespace {

using test::Inspector;

// Undoes batchId(): the last 12 hex digits start at offset 24, so an id ending in 0000000000ff
// gives 255. Building the id again and comparing rejects another seed, upper-case digits and text
// that strtoull reads only in part.
std::optional<std::uint64_t> indexOf(std::uint64_t seed, const std::string& id) {
  if (id.size() != 36) return std::nullopt;
  const std::uint64_t index = std::strtoull(id.c_str() + 24, nullptr, 16);
  if (batchId(seed, index) != id) return std::nullopt;
  return index;
}

// Each check records what does not hold; a query that fails is recorded
// too, and the checks after it still run.
class Checker {
 public:
  Checker(Inspector& db, std::uint64_t seed, const Sent& sent, Findings& findings)
      : db_(db), seed_(seed), sent_(sent), findings_(findings) {}

  void integrity() {
    // Stays false when the query throws, so a check that could not run does not pass.
    bool ok = false;
    const bool ran = query([&] { ok = test::integrityHolds(db_, findings_.violations); });
    findings_.integrityOk = ran && ok;
  }

  // Every row names a batch we sent and is whole; no sample or tombstone
  // names a batch without a row.
  void rows() {
    test::BatchCounts samples, tombstones;
    query([&] { samples = test::countsByBatch(db_, "samples"); });
    query([&] { tombstones = test::countsByBatch(db_, "deleted_samples"); });
    query([&] {
      for (test::BatchRow& r : test::batchRows(db_)) row(std::move(r), samples, tombstones);
    });
    test::orphans(samples, tombstones, findings_.violations);
  }

  // An acknowledged batch is there with all of its own samples, found by uuid.
  void acknowledged() {
    for (const std::uint64_t index : sent_.acknowledged) {
      const std::string id = batchId(seed_, index);
      if (!stored_.count(index)) {
        fail("acknowledged batch " + id + " is missing");
        continue;
      }
      // rows() counted by batch_id alone; this asks for the uuid prefix as well, so samples with
      // foreign uuids cannot make up the number.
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
          fail("raw file of " + row.id + " changed size");
        }
        continue;
      }
      const std::string expected = batchBytes(seed_, index);
      test::sameRawFile(row, row.rawPath, expected, crypto::hex(crypto::sha256(view(expected))),
                        findings_.violations);
      // Noted even when the comparison failed. It is the expected size, not the one on disk, so
      // later size checks still measure against what was sent.
      compared[index] = expected.size();
    }
  }

 private:
  void fail(std::string what) { findings_.violations.push_back(std::move(what)); }

  // Runs `read`; false, with the failure (which names the SQL) recorded,
  // when its SQL fails.
  template <class Read>
  bool query(Read&& read) {
    try {
      read();
      return true;
    } catch (const std::runtime_error& error) {
      fail(std::string("cannot read the database: ") + error.what());
      return false;
    }
  }

  void row(test::BatchRow r, test::BatchCounts& samples, test::BatchCounts& tombstones) {
    const auto index = indexOf(seed_, r.id);
    const std::size_t haveSamples = samples[r.id], haveTombstones = tombstones[r.id];
    // Taken out before the test below, so the samples of a row that was never sent are not
    // reported again as orphans.
    samples.erase(r.id);
    tombstones.erase(r.id);
    if (!index || !sent_.attempted.count(*index))
      return fail("batch row " + r.id + " was never sent");
    ++findings_.stored;
    if (!sent_.acknowledged.count(*index)) findings_.storedUnacknowledged.insert(*index);
    test::wholeBatch(r, sampleCount(*index), kDeletions, haveSamples, haveTombstones,
                     findings_.violations);
    stored_[*index] = std::move(r);
  }

  // Rows whose uuid begins with "<id>-" and that still name batch `id`.
  std::size_t countByUuid(const char* table, const std::string& id) {
    // '.' directly follows '-' in ASCII, so the half-open range from "<id>-" to "<id>." holds just
    // the uuids with that prefix. A failed query leaves the count at 0, which acknowledged() then
    // reports as lacking.
    const std::string sql = std::string("SELECT count(*) FROM ") + table +
                            " WHERE uuid >= ? AND uuid < ? AND batch_id = ?";
    std::size_t n = 0;
    query([&] { n = test::number(db_.value(sql, {id + "-", id + ".", id})); });
    return n;
  }

  Inspector& db_;
  std::uint64_t seed_;
  const Sent& sent_;
  Findings& findings_;
  std::map<std::uint64_t, test::BatchRow> stored_;
};

}  // namespace

// The masks keep the low 32 bits of the seed and the low 48 of the index, which holds the id at 36
// characters; the buffer has one more for the terminator.
std::string batchId(std::uint64_t seed, std::uint64_t index) {
  char text[37];
  std::snprintf(text, sizeof text, "%08x-c0de-4000-8000-%012llx",
                static_cast<unsigned>(seed & 0xffffffffu),
                static_cast<unsigned long long>(index & 0xffffffffffffull));
  return text;
}

// The remainder runs from 0 to 2400. Index 1 gives 7919 % 2401 = 716, so 1016 samples.
std::size_t sampleCount(std::uint64_t index) { return 300 + (index * 7919) % 2401; }

// The shape of test::batch, with the variety of a real phone's samples.
std::string batchBytes(std::uint64_t seed, std::uint64_t index) {
  // Sender and check must get the same bytes, so the generator is seeded from the arguments alone,
  // and the order of the random() draws below is part of the result.
  std::mt19937_64 random(seed * 1000003 + index);
  SyncBatch batch =
      test::batch(batchId(seed, index), {.samples = sampleCount(index), .deletions = kDeletions});
  // Batches start an hour apart and samples a second apart, so even 2700 samples end before the
  // next batch begins.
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
  // The passes below all need the open database, so a failure here ends the check with this one
  // violation.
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
  test::leftoverTemporaries(data, findings.violations);
  return findings;
}

}  // namespace dovra::faults

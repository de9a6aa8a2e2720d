/*
 * Takes in one sync batch: checks its bytes, keeps them unchanged as a raw file and records their
 * content in the database. The checks and the receipt come before the transaction, so a malformed
 * batch never takes the write lock. Inside it the batch id decides: known with the same digest
 * changes nothing, known with another digest is refused, new is stored. The raw file is written
 * before the rows that name it, so a failure between the two can leave a file without a row, but
 * no committed row without its file.
 */
#include <chrono>
#include <string_view>
#include <utility>

#include "link/crypto.h"
#include "link/records.h"
#include "link/timestamp.h"
#include "paths/layout.h"
#include "storage/decimal.h"
#include "storage/folders.h"
#include "storage/raw_archive.h"
#include "storage/sqlite.h"
#include "storage/storage.h"

namespace dovra {
namespace {

// What one call writes everywhere: the receipt time T and where R goes.
struct Receipt {
  std::chrono::system_clock::time_point instant;  // T to the millisecond, as its text says
  std::string time;
  std::filesystem::path folder;
  std::filesystem::path file;
  std::string digest;
};

// The month folder follows the UTC date of T, as the receipt time's text does.
Receipt receipt(const std::filesystem::path& directory, const std::string& batchId,
                std::chrono::system_clock::time_point now, ByteView bytes) {
  Receipt result;
  // Rounded down, never up: 23:59:59.9996 becomes 23:59:59.999, still in the day that picks the
  // month folder below.
  result.instant = std::chrono::floor<std::chrono::milliseconds>(now);
  result.time = ISO8601::string(result.instant);
  // A batch received at 00:30 on 1 March in a zone two hours ahead of UTC goes to the February
  // folder.
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  const std::chrono::year_month month = day.year() / day.month();
  std::filesystem::path data;
  // The path is stored in the batch row, so it must not depend on the working directory of this
  // process.
  withFileReasons([&] { data = std::filesystem::absolute(directory); });
  result.folder = layout::rawMonth(data, month);
  result.file = layout::rawFile(data, month, batchId);
  result.digest = crypto::hex(crypto::sha256(bytes));
  return result;
}

SyncBatch decodeBatch(ByteView bytes) {
  try {
    return decode<SyncBatch>(bytes);
  } catch (const JsonError&) {
    throw DovraError(DovraError::invalid, DovraError::Reason::notJson);
  }
}

void writeSample(Storage& storage, const SyncSample& sample, const std::string& batchId,
                 const std::string& time) {
  const Bytes metadata = encode(sample.metadata);
  storage.run("INSERT OR REPLACE INTO samples VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)",
              {sample.uuid, sample.type, sample.startAt, sample.endAt,
               sample.value ? std::optional(decimalText(*sample.value)) : std::nullopt,
               sample.valueText, sample.unit, sample.sourceName, sample.sourceBundle,
               sample.deviceName, std::string(text(metadata)), batchId, time});
  // A sample that arrives after its deletion is live again, so its uuid is not left in both
  // tables.
  storage.run("DELETE FROM deleted_samples WHERE uuid=?", {sample.uuid});
}

void writeDeletion(Storage& storage, const DeletedSample& deletion, const std::string& batchId,
                   const std::string& time) {
  storage.run("DELETE FROM samples WHERE uuid=?", {deletion.uuid});
  // Recorded even when the DELETE above matched no sample.
  storage.run("INSERT OR REPLACE INTO deleted_samples VALUES (?,?,?,?)",
              {deletion.uuid, deletion.type, batchId, time});
}

}  // namespace

IngestOutcome Storage::ingest(ByteView bytes) {
  using Reason = DovraError::Reason;
  const SyncBatch batch = decodeBatch(bytes);
  if (batch.schema != kBatchSchema) throw DovraError(DovraError::invalid, Reason::wrongSchema);
  // Must pass before receipt() makes a file name from the id.
  if (!isBatchId(batch.batchId)) throw DovraError(DovraError::invalid, Reason::badBatchId);
  const Receipt at = receipt(directory_, batch.batchId, clock_(), bytes);
  IngestOutcome outcome{IngestOutcome::stored, batch.samples.size(), batch.deleted.size(),
                        batch.device};

  // Every way out ends the transaction.
  sqlite::Transaction transaction(db_, "BEGIN IMMEDIATE");

  // Asked under the write lock that BEGIN IMMEDIATE took, so two deliveries of one batch cannot
  // both find it absent.
  if (const auto stored =
          run("SELECT sha256 FROM ingest_batches WHERE batch_id=?", {batch.batchId})) {
    if (*stored != at.digest) throw DovraError(DovraError::invalid, Reason::conflictingBytes);
    outcome.status = IngestOutcome::alreadyStored;
    // Nothing was written, so leaving without a commit loses nothing.
    return outcome;
  }

  withFileReasons([&] {
    createFoldersDurably(at.folder);
    // The file's own time is its receipt time, which a rebuild relies on.
    writeFileDurably(at.file, bytes, at.instant);
  });

  run("INSERT INTO ingest_batches VALUES (?,?,?,?,?,?,?)",
      {batch.batchId, at.time, batch.device, std::to_string(batch.samples.size()),
       std::to_string(batch.deleted.size()), at.file.string(), at.digest});
  // Samples go before deletions: a uuid in both lists ends up deleted. The other order would leave
  // it live.
  for (const SyncSample& sample : batch.samples) writeSample(*this, sample, batch.batchId, at.time);
  for (const DeletedSample& deletion : batch.deleted)
    writeDeletion(*this, deletion, batch.batchId, at.time);
  transaction.commit();
  return outcome;
}

}  // namespace dovra

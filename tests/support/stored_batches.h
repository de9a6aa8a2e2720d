#pragma once

// Checks of what a data folder holds after a crash, shared by the checkers
// of killed runs (tests/faults/crash_check) and of power-cut states
// (tests/crash/state_check). Each checker keeps its own idea of what was
// promised; these only look at what is there.
//
// Every check adds one text to `violations` for each thing that does not
// hold. Queries throw std::runtime_error as Inspector does; the caller
// decides whether that ends its check.

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "paths/layout.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"

namespace dovra::test {

// A column's text as a count; 0 for NULL.
inline std::size_t number(const std::optional<std::string>& text) {
  return text ? static_cast<std::size_t>(std::stoull(*text)) : 0;
}

// True when PRAGMA integrity_check says "ok"; otherwise what it says is a
// violation.
inline bool integrityHolds(Inspector& db, std::vector<std::string>& violations) {
  std::string result;
  for (const Inspector::Row& row : db.rows("PRAGMA integrity_check"))
    result += (result.empty() ? "" : "; ") + row[0].value_or("");
  if (result == "ok") return true;
  violations.push_back("integrity_check: " + result);
  return false;
}

// Batch id to the number of rows of `table` (samples or deleted_samples)
// that name it.
using BatchCounts = std::map<std::string, std::size_t>;

inline BatchCounts countsByBatch(Inspector& db, const std::string& table) {
  BatchCounts counts;
  for (const Inspector::Row& row :
       db.rows("SELECT batch_id, count(*) FROM " + table + " GROUP BY batch_id"))
    counts[row[0].value_or("")] = number(row[1]);
  return counts;
}

// One row of ingest_batches, NULLs as empty text or 0.
struct BatchRow {
  std::string id;
  std::size_t samples = 0, deleted = 0;
  std::string rawPath, sha256;
};

inline std::vector<BatchRow> batchRows(Inspector& db) {
  std::vector<BatchRow> rows;
  for (const Inspector::Row& r : db.rows(
           "SELECT batch_id, sample_count, deleted_count, raw_path, sha256 FROM ingest_batches"))
    rows.push_back(
        {r[0].value_or(""), number(r[1]), number(r[2]), r[3].value_or(""), r[4].value_or("")});
  return rows;
}

// The row counts what was sent, and `samples` and `tombstones` (the rows
// found that name the batch) are all of it.
inline void wholeBatch(const BatchRow& row, std::size_t sentSamples, std::size_t sentDeletions,
                       std::size_t samples, std::size_t tombstones,
                       std::vector<std::string>& violations) {
  if (row.samples != sentSamples || row.deleted != sentDeletions)
    violations.push_back("wrong counts in the row of " + row.id);
  if (samples != row.samples || tombstones != row.deleted) {
    violations.push_back("partial batch " + row.id + ": " + std::to_string(samples) + " samples, " +
                         std::to_string(tombstones) + " tombstones");
  }
}

// Samples and tombstones left in the counts once every batch row has taken
// its own out: rows of a batch whose row is not there.
inline void orphans(const BatchCounts& samples, const BatchCounts& tombstones,
                    std::vector<std::string>& violations) {
  for (const auto& [id, n] : samples)
    violations.push_back(std::to_string(n) + " samples of " + id + " without its batch row");
  for (const auto& [id, n] : tombstones)
    violations.push_back(std::to_string(n) + " tombstones of " + id + " without its batch row");
}

// The raw file at `raw` holds `sent` byte for byte, and the row's digest is
// `sentDigest` (the SHA-256 of `sent` in hex).
inline void sameRawFile(const BatchRow& row, const std::filesystem::path& raw,
                        const std::string& sent, const std::string& sentDigest,
                        std::vector<std::string>& violations) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(raw, error)) {
    violations.push_back("raw file of " + row.id + " is missing");
  } else if (readFile(raw) != sent) {
    violations.push_back("raw file of " + row.id + " differs from what was sent (" +
                         std::to_string(std::filesystem::file_size(raw, error)) + " of " +
                         std::to_string(sent.size()) + " bytes)");
  }
  if (row.sha256 != sentDigest) violations.push_back("digest of " + row.id);
}

// A raw-file write cut short leaves its hidden temporary file in the archive
// of the data folder `data`; the app removes such files as it starts, so
// after a start none may be left.
inline void leftoverTemporaries(const std::filesystem::path& data,
                                std::vector<std::string>& violations) {
  std::error_code error;
  for (std::filesystem::recursive_directory_iterator it(layout::rawArchive(data), error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().filename().string().starts_with("."))
      violations.push_back("temporary file left: " + it->path().string());
  }
}

}  // namespace dovra::test

/*
 * Opens the SQLite database of the data folder and answers small questions about it: row counts
 * and receipt times. The constructor readies folder, durability and schema in that order, and the
 * queries then share the one connection in db_. Counts and the newest receipt go through run,
 * which yields a single repaired text; the receipts per phone need many rows, so they step a
 * statement of their own.
 */
#include "storage/storage.h"

#include <string_view>
#include <utility>

#include "base/utf8.h"
#include "link/timestamp.h"
#include "paths/layout.h"
#include "storage/folders.h"
#include "storage/raw_archive.h"
#include "storage/sqlite.h"

namespace dovra {
namespace {

// Each ill-formed stretch becomes one U+FFFD.
std::string repairedUtf8(std::string_view text) {
  std::string result;
  // Only a first guess: a replacement takes three bytes, so "a\xFFb" grows from 3 bytes to 5.
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t prefix = 0;
    if (const std::size_t length = utf8::sequence(text, at, prefix); length > 0) {
      result.append(text.substr(at, length));
      at += length;
    } else {
      result.append("\xEF\xBF\xBD");
      // The loop ends only because prefix is at least 1 whenever sequence returns 0.
      at += prefix;
    }
  }
  return result;
}

}  // namespace

// Runs at every start, so each statement must tolerate what exists. IF NOT EXISTS also leaves an
// existing table as it is: a column added here does not reach older databases.
const char* const Storage::kSchema =
    "CREATE TABLE IF NOT EXISTS ingest_batches (\n"
    "  batch_id TEXT PRIMARY KEY,\n"
    "  received_at TEXT NOT NULL,\n"
    "  device TEXT,\n"
    "  sample_count INTEGER NOT NULL,\n"
    "  deleted_count INTEGER NOT NULL,\n"
    "  raw_path TEXT NOT NULL,\n"
    "  sha256 TEXT NOT NULL\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS samples (\n"
    "  uuid TEXT PRIMARY KEY,\n"
    "  type TEXT NOT NULL,\n"
    "  start_at TEXT NOT NULL,\n"
    "  end_at TEXT NOT NULL,\n"
    "  value REAL,\n"
    "  value_text TEXT,\n"
    "  unit TEXT,\n"
    "  source_name TEXT,\n"
    "  source_bundle TEXT,\n"
    "  device_name TEXT,\n"
    "  metadata_json TEXT,\n"
    "  batch_id TEXT NOT NULL,\n"
    "  updated_at TEXT NOT NULL\n"
    ");\n"
    "CREATE INDEX IF NOT EXISTS idx_samples_type_start ON samples(type, start_at);\n"
    "CREATE TABLE IF NOT EXISTS deleted_samples (\n"
    "  uuid TEXT PRIMARY KEY,\n"
    "  type TEXT,\n"
    "  batch_id TEXT NOT NULL,\n"
    "  deleted_at TEXT NOT NULL\n"
    ");";

Storage::Storage(std::filesystem::path directory, Clock clock)
    : directory_(std::move(directory)), clock_(std::move(clock)) {
  // SQLite creates the file but not the folders above it.
  withFileReasons([this] { createFoldersDurably(layout::databaseFolder(directory_)); });
  removeLeftoverRawWrites(directory_);
  sqlite::Connection connection =
      sqlite::open(layout::database(directory_), sqlite::readWrite | sqlite::create);
  // In rollback-journal mode FULL does not sync the folder after the journal
  // is deleted at commit, so a power cut could undo an acknowledged batch.
  connection.exec("PRAGMA synchronous=EXTRA");
  connection.exec(kSchema);
  // Handed over last, so a throw above leaves db_ without a half-prepared connection.
  db_ = std::move(connection);
}

Storage::~Storage() = default;

std::optional<std::string> Storage::run(const std::string& sql, const Arguments& arguments) {
  sqlite::Statement statement = db_.prepare(sql);
  // SQLite numbers parameters from 1 but result columns from 0.
  int index = 1;
  // Whole texts: two uuids that differ only after a NUL are two samples.
  for (const std::optional<std::string>& argument : arguments)
    statement.bindOptional(index++, argument);
  if (!statement.step()) return std::nullopt;
  const auto column = statement.optionalText(0);
  if (!column) return std::nullopt;
  return repairedUtf8(*column);
}

std::int64_t Storage::sampleCount() {
  // count(*) gives one non-NULL row even for an empty table, so value() has something to return.
  return std::stoll(run("SELECT count(*) FROM samples").value());
}

std::int64_t Storage::tombstoneCount() {
  return std::stoll(run("SELECT count(*) FROM deleted_samples").value());
}

std::map<std::string, std::chrono::system_clock::time_point> Storage::phoneReceipts() {
  std::map<std::string, std::chrono::system_clock::time_point> phones;
  // Grouping by the coalesced text puts NULL and '' devices under one key. max compares texts, so
  // it finds the newest only while received_at sorts in time order.
  auto query =
      db_.prepare("SELECT coalesce(device, ''), max(received_at) FROM ingest_batches GROUP BY 1");
  while (query.step()) {
    // A phone whose greatest text does not parse is left out, with no fallback to an earlier
    // receipt.
    if (const auto instant = ISO8601::formatter().date(query.string(1)))
      phones.emplace(query.string(0), *instant);
  }
  return phones;
}

std::optional<std::chrono::system_clock::time_point> Storage::lastReceipt() {
  const auto text = run("SELECT max(received_at) FROM ingest_batches");
  // On an empty table max yields a row holding NULL, which run also reports as nothing.
  if (!text) return std::nullopt;
  if (const auto instant = ISO8601::formatter().date(*text)) return *instant;
  return std::nullopt;
}

}  // namespace dovra

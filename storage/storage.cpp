#include "storage/storage.h"

#include <string_view>
#include <utility>

#include "link/data_folder.h"
#include "link/timestamp.h"
#include "storage/folders.h"
#include "storage/raw_archive.h"
#include "storage/sqlite.h"

namespace dovra {
namespace {

// Length of the well-formed UTF-8 sequence starting at `at`, or 0. `prefix`
// receives how many of its bytes are a valid start, so that exactly that
// maximal prefix is replaced by one U+FFFD, as Unicode recommends.
std::size_t sequence(std::string_view text, std::size_t at, std::size_t& prefix) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (at + i >= text.size()) return 0;
    const unsigned char next = byte(at + i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    prefix = i + 1;
  }
  return length;
}

std::string repairedUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t prefix = 0;
    if (const std::size_t length = sequence(text, at, prefix); length > 0) {
      result.append(text.substr(at, length));
      at += length;
    } else {
      result.append("\xEF\xBF\xBD");
      at += prefix;
    }
  }
  return result;
}

}  // namespace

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
  withFileReasons([this] { createFoldersDurably(layout::databaseFolder(directory_)); });
  removeLeftoverRawWrites(directory_);
  sqlite::Connection connection =
      sqlite::open(layout::database(directory_), SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  // In rollback-journal mode FULL does not sync the folder after the journal
  // is deleted at commit, so a power cut could undo an acknowledged batch.
  sqlite::exec(connection.get(), "PRAGMA synchronous=EXTRA");
  sqlite::exec(connection.get(), kSchema);
  db_ = connection.release();
}

Storage::~Storage() { sqlite3_close(db_); }

std::optional<std::string> Storage::run(const std::string& sql, const Arguments& arguments) {
  const sqlite::Statement statement = sqlite::prepare(db_, sql);
  int index = 1;
  for (const std::optional<std::string>& argument : arguments) {
    // Text ends at an embedded NUL, as it always has here.
    if (argument) {
      sqlite::bind(statement.get(), index++, argument->c_str());
    } else {
      sqlite::bindNull(statement.get(), index++);
    }
  }
  if (!sqlite::step(statement.get())) return std::nullopt;
  const auto* column = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), 0));
  if (column == nullptr) return std::nullopt;
  return repairedUtf8(column);
}

std::int64_t Storage::sampleCount() {
  return std::stoll(run("SELECT count(*) FROM samples").value());
}

std::int64_t Storage::tombstoneCount() {
  return std::stoll(run("SELECT count(*) FROM deleted_samples").value());
}

std::optional<std::chrono::system_clock::time_point> Storage::lastReceipt() {
  const auto text = run("SELECT max(received_at) FROM ingest_batches");
  if (!text) return std::nullopt;
  if (const auto instant = ISO8601::formatter().date(*text)) return *instant;
  return std::nullopt;
}

}  // namespace dovra

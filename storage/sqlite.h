#pragma once

// The one edge to SQLite, for storage/'s own sources: handles owned by
// std::unique_ptr, the shared way to open a database, and SQLite's result
// codes turned into DovraError with a reason. It includes sqlite3.h, so no
// public header includes it.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage/error.h"

namespace dovra::sqlite {

struct Close {
  void operator()(sqlite3* db) const { sqlite3_close(db); }
};
using Connection = std::unique_ptr<sqlite3, Close>;

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// Opens `file` with `flags` (SQLITE_OPEN_*), with extended result codes and
// the busy timeout of layout::kBusyTimeout. Throws DovraError; on failure
// nothing stays open.
Connection open(const std::filesystem::path& file, int flags);

// Compiles the first statement of `sql`. Text without a statement (empty, or
// only a comment) is a failure too. Throws DovraError.
Statement prepare(sqlite3* db, std::string_view sql);

// Binds `text` (copied), an integer, or NULL to parameter `index` (from 1);
// bindOptionalInt binds NULL for nothing. Throws DovraError, also for an
// index beyond the statement's parameters.
void bind(sqlite3_stmt* statement, int index, std::string_view text);
void bindNull(sqlite3_stmt* statement, int index);
void bindInt(sqlite3_stmt* statement, int index, std::int64_t value);
void bindOptionalInt(sqlite3_stmt* statement, int index, std::optional<std::int64_t> value);

// The text of `column` in the current row, empty for NULL; valid until the
// statement steps, resets or is finalized.
std::string_view columnText(sqlite3_stmt* statement, int column);
// The same, copied: columnString empty for NULL, the optional ones nothing
// for NULL.
std::string columnString(sqlite3_stmt* statement, int column);
std::optional<std::string> columnOptionalText(sqlite3_stmt* statement, int column);
std::optional<std::int64_t> columnOptionalInt(sqlite3_stmt* statement, int column);

// True for a row, false when done. Throws DovraError.
bool step(sqlite3_stmt* statement);

// Runs statements that return no rows, such as BEGIN. Throws DovraError.
void exec(sqlite3* db, const char* sql);

// A transaction that ends with the scope: rolled back unless commit() ran,
// also when the work inside threw, so that a failure never leaves a lock
// held. A failing rollback is ignored, so it never hides the error that led
// to it. `begin` is "BEGIN" or "BEGIN IMMEDIATE". Throws DovraError.
class Transaction {
 public:
  Transaction(sqlite3* db, const char* begin) : db_(db) { exec(db_, begin); }
  ~Transaction() {
    if (sqlite3_get_autocommit(db_) == 0) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() { exec(db_, "COMMIT"); }

 private:
  sqlite3* db_;
};

}  // namespace dovra::sqlite

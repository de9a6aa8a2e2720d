#pragma once

// The one edge to SQLite, for storage/'s own sources: handles owned by
// std::unique_ptr, the shared way to open a database, and SQLite's result
// codes turned into DovraError with a reason. It includes sqlite3.h, so no
// public header includes it.

#include <sqlite3.h>

#include <filesystem>
#include <memory>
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

// The failure that result `code` of a call on `db` (may be null) stands for,
// always of kind DovraError::database.
DovraError failure(sqlite3* db, int code);

// Opens `file` with `flags` (SQLITE_OPEN_*), with extended result codes and
// the busy timeout of layout::kBusyTimeout. Throws DovraError; on failure
// nothing stays open.
Connection open(const std::filesystem::path& file, int flags);

// Compiles the first statement of `sql`. Text without a statement (empty, or
// only a comment) is a failure too. Throws DovraError.
Statement prepare(sqlite3* db, std::string_view sql);

// Binds `text` (copied), or NULL, to parameter `index` (from 1). Throws
// DovraError, also for an index beyond the statement's parameters.
void bind(sqlite3_stmt* statement, int index, std::string_view text);
void bindNull(sqlite3_stmt* statement, int index);

// True for a row, false when done. Throws DovraError.
bool step(sqlite3_stmt* statement);

// Runs statements that return no rows, such as BEGIN. Throws DovraError.
void exec(sqlite3* db, const char* sql);

}  // namespace dovra::sqlite

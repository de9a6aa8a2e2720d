#include "storage/sqlite.h"

#include <unistd.h>

#include <cerrno>

#include "paths/layout.h"

namespace dovra::sqlite {

using Reason = DovraError::Reason;

namespace {

// Whether `folder` takes new files: otherFiles when it does, else why not.
Reason folderReason(const std::filesystem::path& folder) {
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return Reason::otherFiles;
  return fileReason(errno);
}

// `writerFile` is the database file when the connection writes, else null.
Reason reason(sqlite3* db, int code, const char* writerFile) {
  // A read-only connection cannot roll back what a crashed writer left.
  if (code == SQLITE_READONLY_ROLLBACK) return Reason::interruptedWrite;
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return Reason::locked;
    case SQLITE_FULL:
      return Reason::diskFull;
    case SQLITE_READONLY:
    case SQLITE_PERM:
      return Reason::notWritable;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      return Reason::damaged;
    case SQLITE_CANTOPEN:
    case SQLITE_IOERR: {
      Reason system = db ? fileReason(sqlite3_system_errno(db)) : Reason::otherFiles;
      // SQLite keeps the errno of the last open it tried, often a read-only
      // retry that only finds the database or journal missing; so for a
      // writer, whether its folder takes new files is asked directly.
      if (system == Reason::otherFiles && (code & 0xFF) == SQLITE_CANTOPEN && writerFile) {
        system = folderReason(std::filesystem::path(writerFile).parent_path());
      }
      return system == Reason::otherFiles ? Reason::otherDatabase : system;
    }
    default:
      return Reason::otherDatabase;
  }
}

// The failure that result `code` of a call on `db` (may be null) stands for,
// always of kind DovraError::database.
DovraError failure(sqlite3* db, int code) {
  const char* writerFile = nullptr;
  if (db && sqlite3_db_readonly(db, "main") == 0) writerFile = sqlite3_db_filename(db, "main");
  return DovraError(DovraError::database, reason(db, code, writerFile));
}

}  // namespace

Connection open(const std::filesystem::path& file, int flags) {
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(file.c_str(), &opened, flags, nullptr);
  // A failed open may still hand back a handle, which must be closed too.
  Connection connection(opened);
  if (result != SQLITE_OK) {
    const bool writer = (flags & SQLITE_OPEN_READWRITE) != 0;
    throw DovraError(DovraError::database, reason(opened, result, writer ? file.c_str() : nullptr));
  }
  sqlite3_extended_result_codes(opened, 1);
  sqlite3_busy_timeout(opened, static_cast<int>(layout::kBusyTimeout.count()));
  return connection;
}

Statement prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* prepared = nullptr;
  const int result =
      sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr);
  Statement statement(prepared);
  if (result != SQLITE_OK) throw failure(db, result);
  if (!statement) throw failure(db, SQLITE_MISUSE);
  return statement;
}

void bind(sqlite3_stmt* statement, int index, std::string_view text) {
  const int result = sqlite3_bind_text(statement, index, text.data(), static_cast<int>(text.size()),
                                       SQLITE_TRANSIENT);
  if (result != SQLITE_OK) throw failure(sqlite3_db_handle(statement), result);
}

void bindNull(sqlite3_stmt* statement, int index) {
  const int result = sqlite3_bind_null(statement, index);
  if (result != SQLITE_OK) throw failure(sqlite3_db_handle(statement), result);
}

void bindInt(sqlite3_stmt* statement, int index, std::int64_t value) {
  const int result = sqlite3_bind_int64(statement, index, value);
  if (result != SQLITE_OK) throw failure(sqlite3_db_handle(statement), result);
}

void bindOptionalInt(sqlite3_stmt* statement, int index, std::optional<std::int64_t> value) {
  if (value) return bindInt(statement, index, *value);
  bindNull(statement, index);
}

std::string_view columnText(sqlite3_stmt* statement, int column) {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  const int size = sqlite3_column_bytes(statement, column);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

std::string columnString(sqlite3_stmt* statement, int column) {
  return std::string(columnText(statement, column));
}

std::optional<std::string> columnOptionalText(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return columnString(statement, column);
}

std::optional<std::int64_t> columnOptionalInt(sqlite3_stmt* statement, int column) {
  if (sqlite3_column_type(statement, column) == SQLITE_NULL) return std::nullopt;
  return sqlite3_column_int64(statement, column);
}

bool step(sqlite3_stmt* statement) {
  const int result = sqlite3_step(statement);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  throw failure(sqlite3_db_handle(statement), result);
}

void exec(sqlite3* db, const char* sql) {
  const int result = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) throw failure(db, result);
}

}  // namespace dovra::sqlite

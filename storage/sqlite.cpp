/*
 * Wraps SQLite's handles in owning objects and turns its result codes into DovraError. open()
 * gives a Connection, prepare() compiles a Statement on it, and the bind, step and column calls
 * then work on that statement. Failing calls go through reason(), which maps the code and, for
 * open and I/O errors, also looks at the system's errno. A Statement must be gone before its
 * Connection closes. Transaction and selectIn are built on these two, so they report failures the
 * same way.
 */
#include "storage/sqlite.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <type_traits>
#include <utility>

namespace dovra::sqlite {

using Reason = DovraError::Reason;

namespace {

// Whether `folder` takes new files: otherFiles when it does, else why not.
Reason folderReason(const std::filesystem::path& folder) {
  // Creating a file needs both write and search permission on the folder.
  if (::access(folder.c_str(), W_OK | X_OK) == 0) return Reason::otherFiles;
  return fileReason(errno);
}

// `writerFile` is the database file when the connection writes, else null.
Reason reason(sqlite3* db, int code, const char* writerFile) {
  // A read-only connection cannot roll back what a crashed writer left.
  if (code == SQLITE_READONLY_ROLLBACK) return Reason::interruptedWrite;
  // The low byte is the primary code: SQLITE_IOERR_WRITE is 778, and 778 & 0xFF is 10,
  // SQLITE_IOERR. The rollback case has to come before this, since masked it is plain
  // SQLITE_READONLY and would be reported as notWritable.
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
      // Without a handle there is no errno to ask for, and otherFiles stands for "no particular
      // cause".
      Reason system = db ? fileReason(sqlite3_system_errno(db)) : Reason::otherFiles;
      // SQLite keeps the errno of the last open it tried, often a read-only
      // retry that only finds the database or journal missing; so for a
      // writer, whether its folder takes new files is asked directly.
      if (system == Reason::otherFiles && (code & 0xFF) == SQLITE_CANTOPEN && writerFile) {
        system = folderReason(std::filesystem::path(writerFile).parent_path());
      }
      // When neither errno nor the folder gave a particular cause, the failure is put down to the
      // database, not to files.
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
  // The call answers 1 for a read-only database and -1 for an unknown name, so only 0 means a
  // writer.
  if (db && sqlite3_db_readonly(db, "main") == 0) writerFile = sqlite3_db_filename(db, "main");
  return DovraError(DovraError::database, reason(db, code, writerFile));
}

void check(sqlite3_stmt* statement, int result) {
  if (result != SQLITE_OK) throw failure(sqlite3_db_handle(statement), result);
}

}  // namespace

// The header spells these values out because it does not include sqlite3.h. open() passes the
// flags on unchanged, so a value that differed would ask SQLite for something else.
static_assert(readOnly == SQLITE_OPEN_READONLY && readWrite == SQLITE_OPEN_READWRITE &&
              create == SQLITE_OPEN_CREATE && noFollow == SQLITE_OPEN_NOFOLLOW &&
              noMutex == SQLITE_OPEN_NOMUTEX);

Connection open(const std::filesystem::path& file, int flags) {
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(file.c_str(), &opened, flags, nullptr);
  // A failed open may still hand back a handle, which must be closed too.
  Connection connection(opened);
  if (result != SQLITE_OK) {
    // Taken from the flags, because failure() asks an open database and here the open failed. The
    // handle is still alive while reason() reads its errno; `connection` closes it as the throw
    // leaves.
    const bool writer = (flags & SQLITE_OPEN_READWRITE) != 0;
    throw DovraError(DovraError::database, reason(opened, result, writer ? file.c_str() : nullptr));
  }
  // Without extended codes, reason() would never see SQLITE_READONLY_ROLLBACK, only
  // SQLITE_READONLY.
  sqlite3_extended_result_codes(opened, 1);
  // When the wait runs out the call returns SQLITE_BUSY, which reason() reports as locked.
  sqlite3_busy_timeout(opened, static_cast<int>(kBusyTimeout.count()));
  return connection;
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  // Without this test, moving a connection onto itself would close its database.
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Does nothing when already closed, so the destructor may follow an explicit close(). SQLite
// refuses to close while a statement is unfinalized, and by then db_ no longer holds the handle,
// hence the rule that statements go first.
void Connection::close() { sqlite3_close(std::exchange(db_, nullptr)); }

Statement Connection::prepare(std::string_view sql) {
  sqlite3_stmt* prepared = nullptr;
  // The length is passed, so `sql` need not end in a NUL. Text after the first statement is
  // ignored.
  const int result =
      sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &prepared, nullptr);
  Statement statement(prepared);
  if (result != SQLITE_OK) throw failure(db_, result);
  // SQLite reports success for text without a statement. The code chosen here has no case of its
  // own in reason(), so it comes out as otherDatabase.
  if (!prepared) throw failure(db_, SQLITE_MISUSE);
  return statement;
}

void Connection::exec(const char* sql) {
  // Runs the statements in order and stops at the first that fails; those before it have taken
  // effect unless a transaction is open.
  const int result = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) throw failure(db_, result);
}

std::int64_t Connection::single(std::string_view sql) {
  Statement query = prepare(sql);
  // The statement is finalized on return, which ends its read.
  return query.step() ? query.integer(0) : 0;
}

// SQLite turns autocommit off at BEGIN and on again when the transaction ends.
bool Connection::inTransaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

Transaction::~Transaction() {
  // Asks SQLite rather than keeping a flag: after a commit nothing is open, after a failed commit
  // the transaction may still be, and on some errors SQLite has rolled back by itself. Calls the
  // library directly because Connection::exec could throw out of a destructor.
  if (db_.inTransaction()) sqlite3_exec(db_.db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

Statement::~Statement() { sqlite3_finalize(statement_); }

Statement::Statement(Statement&& other) noexcept
    : statement_(std::exchange(other.statement_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized first, or it would leak and keep its connection from
    // closing.
    sqlite3_finalize(statement_);
    statement_ = std::exchange(other.statement_, nullptr);
  }
  return *this;
}

void Statement::bind(int index, std::string_view text) {
  // With its byte count: -1 would end the text at its first NUL.
  check(statement_, sqlite3_bind_text64(statement_, index, text.data(), text.size(),
                                        SQLITE_TRANSIENT, SQLITE_UTF8));
}

void Statement::bindView(int index, std::string_view text) {
  // SQLite keeps only the pointer and reads the bytes during step(), so a temporary string passed
  // here would be gone too early.
  check(statement_, sqlite3_bind_text64(statement_, index, text.data(), text.size(), SQLITE_STATIC,
                                        SQLITE_UTF8));
}

void Statement::bindInt(int index, std::int64_t value) {
  check(statement_, sqlite3_bind_int64(statement_, index, value));
}

void Statement::bindReal(int index, double value) {
  check(statement_, sqlite3_bind_double(statement_, index, value));
}

void Statement::bindNull(int index) { check(statement_, sqlite3_bind_null(statement_, index)); }

void Statement::bindOptional(int index, const std::optional<std::string>& text) {
  // An empty string is still bound as text; only a missing one becomes NULL.
  if (text) return bind(index, *text);
  bindNull(index);
}

void Statement::bindOptionalInt(int index, std::optional<std::int64_t> value) {
  if (value) return bindInt(index, *value);
  bindNull(index);
}

bool Statement::step() {
  const int result = sqlite3_step(statement_);
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  // Every other result is a failure, also a lock that outlasted the busy timeout.
  throw failure(sqlite3_db_handle(statement_), result);
}

// The error of a failed step was thrown by step already.
void Statement::reset() { sqlite3_reset(statement_); }

int Statement::columns() const { return sqlite3_column_count(statement_); }

std::string_view Statement::name(int column) const {
  // SQLite gives null when memory runs out or the column does not exist.
  const char* name = sqlite3_column_name(statement_, column);
  return name ? std::string_view(name) : std::string_view();
}

Statement::Kind Statement::kind(int column) const {
  switch (sqlite3_column_type(statement_, column)) {
    case SQLITE_NULL:
      return Kind::null;
    case SQLITE_INTEGER:
      return Kind::integer;
    case SQLITE_FLOAT:
      return Kind::real;
    // Blobs land here too and are read as text.
    default:
      return Kind::text;
  }
}

std::string_view Statement::text(int column) const {
  // The text first, then its length: asking for the text may convert it.
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_, column));
  const int size = sqlite3_column_bytes(statement_, column);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

std::string Statement::string(int column) const { return std::string(text(column)); }

std::optional<std::string> Statement::optionalText(int column) const {
  // The type is asked before the value, since text() is empty for NULL and for an empty text
  // alike, and reading a value may convert it.
  if (kind(column) == Kind::null) return std::nullopt;
  return string(column);
}

std::int64_t Statement::integer(int column) const {
  // SQLite converts what is not an integer: the text "12abc" gives 12, and NULL gives 0.
  return sqlite3_column_int64(statement_, column);
}

std::optional<std::int64_t> Statement::optionalInt(int column) const {
  if (kind(column) == Kind::null) return std::nullopt;
  return integer(column);
}

double Statement::real(int column) const { return sqlite3_column_double(statement_, column); }

std::optional<double> Statement::optionalReal(int column) const {
  if (kind(column) == Kind::null) return std::nullopt;
  return real(column);
}

namespace {

// "?,?,...,?", `count` of them.
std::string placeholders(std::size_t count) {
  // Starts with one mark, so `count` must be at least 1, as it is in selectInLists.
  std::string list = "?";
  for (std::size_t i = 1; i < count; ++i) list += ",?";
  return list;
}

template <class Key>
void selectInLists(Connection& db, std::string_view select, const std::vector<Key>& keys,
                   const EachRow& row) {
  // 1200 keys run as lists of 500, 500 and 200; no keys run nothing. A key repeated within one
  // list finds its rows once, but repeated in two lists it finds them twice.
  for (std::size_t from = 0; from < keys.size(); from += kInListKeys) {
    const std::size_t count = std::min(kInListKeys, keys.size() - from);
    // Compiled anew for each list, as the last may need fewer marks, and gone at the end of the
    // round, before the next read starts.
    Statement query = db.prepare(std::string(select) + "(" + placeholders(count) + ")");
    for (std::size_t i = 0; i < count; ++i) {
      // Decided at compile time, because each key type fits only its own bind call. Parameters
      // count from 1, keys from 0.
      if constexpr (std::is_same_v<Key, std::string>) {
        query.bind(static_cast<int>(i + 1), keys[from + i]);
      } else {
        query.bindInt(static_cast<int>(i + 1), keys[from + i]);
      }
    }
    while (query.step()) row(query);
  }
}

}  // namespace

void selectIn(Connection& db, std::string_view select, const std::vector<std::string>& keys,
              const EachRow& row) {
  // The two overloads keep the template private to this file.
  selectInLists(db, select, keys, row);
}

void selectIn(Connection& db, std::string_view select, const std::vector<std::int64_t>& keys,
              const EachRow& row) {
  selectInLists(db, select, keys, row);
}

}  // namespace dovra::sqlite

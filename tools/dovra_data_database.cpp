/*
 * Reads the SQLite database of a data folder through a read-only connection. The constructor
 * checks the paths and sets up the connection; query() then compiles a statement, whose parameters
 * are bound before step() moves from row to row and the column readers look at the current one.
 * SQLite errors after opening go through fail(), which turns the code into a Failure with advice.
 * A Query points back to its Database for this, so the Database must outlive it.
 */
#include <sqlite3.h>

#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

// As long as the app waits for the lock itself, so that one of its commits
// in progress never makes us give up.
constexpr int kBusyTimeoutMs = 3000;

}  // namespace

// The paths are checked first so that a missing folder and a missing file get different advice.
// SQLite reads little of the file on opening, so damage may show up only at the first query,
// through fail().
Database::Database(const std::filesystem::path& dataFolder)
    : file_(dataFolder / "db" / "health.sqlite3") {
  if (!std::filesystem::is_directory(dataFolder)) {
    throw Failure("no data folder at " + dataFolder.string() + " (name another with --data DIR)");
  }
  if (!std::filesystem::is_regular_file(file_)) {
    throw Failure("no database at " + file_.string() +
                  " (dovra-data rebuild can make one from the raw archive)");
  }
  sqlite3* opened = nullptr;
  const int result = sqlite3_open_v2(file_.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  // A failed open may still hand back a handle, which must be closed too.
  db_.reset(opened);
  if (result != SQLITE_OK) {
    throw Failure("cannot open " + file_.string() + ": " +
                  (opened ? sqlite3_errmsg(opened) : sqlite3_errstr(result)));
  }
  sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
  // Without extended codes a leftover write would be reported as plain SQLITE_READONLY, and fail()
  // could not recognise SQLITE_READONLY_ROLLBACK.
  sqlite3_extended_result_codes(db_.get(), 1);
}

Database::~Database() = default;

// sqlite3_close refuses while statements are still open, so the queries must be gone first.
void Database::Close::operator()(sqlite3* db) const { sqlite3_close(db); }

void Database::Query::Finalize::operator()(sqlite3_stmt* statement) const {
  sqlite3_finalize(statement);
}

void Database::exec(const char* sql) {
  const int result = sqlite3_exec(db_.get(), sql, nullptr, nullptr, nullptr);
  if (result != SQLITE_OK) fail(result);
}

// Throws on every path, which step() relies on. Call it right after the failing call, because
// sqlite3_errmsg describes the connection's latest one.
void Database::fail(int code) const {
  // A read-only connection cannot roll back what a crashed writer left.
  if (code == SQLITE_READONLY_ROLLBACK) {
    throw Failure(file_.string() +
                  " holds a write cut short by a crash; opening it for writing undoes that "
                  "(starting Dovra does), then try again");
  }
  // The low byte is the primary code, so variants share a case: SQLITE_BUSY_SNAPSHOT is 517, and
  // 517 & 0xFF is 5, SQLITE_BUSY. The rollback case must be tested before this, as the mask would
  // drop what sets it apart.
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      throw Failure(file_.string() +
                    " stayed locked by another program (Dovra storing a batch?) for more than " +
                    std::to_string(kBusyTimeoutMs / 1000) + " seconds; try again");
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
      throw Failure(
          file_.string() +
          " is damaged (dovra-data rebuild can make a new data folder from the raw archive)");
    default:
      throw Failure("cannot read " + file_.string() + ": " + sqlite3_errmsg(db_.get()));
  }
}

Database::Query Database::query(const std::string& sql) {
  sqlite3_stmt* statement = nullptr;
  const int result = sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &statement, nullptr);
  if (result != SQLITE_OK) fail(result);
  return Query(*this, statement);
}

Database::Query::Query(Database& database, sqlite3_stmt* statement)
    : database_(&database), statement_(statement) {}

Database::Query& Database::Query::bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go before step().
  // Parameters count from 1, unlike columns, which count from 0.
  const int result = sqlite3_bind_text(statement_.get(), index, text.c_str(),
                                       static_cast<int>(text.size()), SQLITE_TRANSIENT);
  if (result != SQLITE_OK) database_->fail(result);
  return *this;
}

bool Database::Query::step() {
  const int result = sqlite3_step(statement_.get());
  if (result == SQLITE_ROW) return true;
  if (result == SQLITE_DONE) return false;
  database_->fail(result);
}

int Database::Query::columns() const { return sqlite3_column_count(statement_.get()); }

std::string Database::Query::name(int column) const {
  return sqlite3_column_name(statement_.get(), column);
}

// Blobs are reported as text as well. Ask for the kind before calling text(), since a conversion
// there can make the reported type meaningless.
Database::Query::Kind Database::Query::kind(int column) const {
  switch (sqlite3_column_type(statement_.get(), column)) {
    case SQLITE_NULL:
      return Kind::null;
    case SQLITE_INTEGER:
      return Kind::integer;
    case SQLITE_FLOAT:
      return Kind::real;
    default:
      return Kind::text;
  }
}

// The size is asked for after the text, so it counts the bytes of the converted UTF-8. The view
// lasts until the next step() or the end of the query. NULL and empty text both give an empty
// view; kind() tells them apart.
std::string_view Database::Query::text(int column) const {
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(statement_.get(), column));
  const int size = sqlite3_column_bytes(statement_.get(), column);
  return bytes ? std::string_view(bytes, static_cast<std::size_t>(size)) : std::string_view();
}

std::int64_t Database::Query::integer(int column) const {
  return sqlite3_column_int64(statement_.get(), column);
}

double Database::Query::real(int column) const {
  return sqlite3_column_double(statement_.get(), column);
}

}  // namespace dovra::data

#pragma once

// The one edge to SQLite: nothing else in the product calls the library.
// A Connection owns one database handle and a Statement one compiled
// statement, each closed by its destructor; SQLite's result codes come out
// as DovraError (kind database) with a reason.
//
// Texts go in and come out with their byte length: a text holding a NUL is
// stored and read back whole, never cut at the NUL.
//
// Threading: a Connection and its statements are used from one thread at a
// time (SQLite's own locking is not relied upon).

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace dovra::sqlite {

// How long any connection waits for another's lock before giving up: the
// app's ingest and every read alike, so that neither gives up during one
// ordinary commit of the other. Set by open(), on every connection.
inline constexpr std::chrono::milliseconds kBusyTimeout{3000};

// Keys per IN (...) list of selectIn.
inline constexpr std::size_t kInListKeys = 500;

// How a database is opened; combine with |.
enum OpenFlags : int {
  readOnly = 0x1,
  readWrite = 0x2,
  create = 0x4,
  noFollow = 0x01000000,  // refuse a symbolic link in place of the file
  // Leaves out SQLite's lock around every call, for a connection that is
  // never used by two threads at once (a reader's); the calls of a long
  // scan spend much of their time in it.
  noMutex = 0x00008000,
};

class Statement {
 public:
  enum class Kind { null, integer, real, text };

  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds `text` (copied, all its bytes), a number, or NULL to parameter
  // `index` (from 1); the optional ones bind NULL for nothing. Throws
  // DovraError, also for an index beyond the statement's parameters.
  void bind(int index, std::string_view text);
  // Binds `text` without a copy: its bytes must stay as they are until it is
  // bound anew or the statement goes (a row-by-row insert of a few million).
  void bindView(int index, std::string_view text);
  void bindInt(int index, std::int64_t value);
  void bindReal(int index, double value);
  void bindNull(int index);
  void bindOptional(int index, const std::optional<std::string>& text);
  void bindOptionalInt(int index, std::optional<std::int64_t> value);

  // True for a row, false when done. Throws DovraError.
  bool step();
  // Back to before the first step, ending its read; the bindings stay. A
  // statement stepped but not reset keeps its read transaction open, and
  // with it the shared lock, for as long as it lives.
  void reset();

  // The current row's columns. Texts are empty for NULL and valid until the
  // statement steps, resets or goes; the optional ones are nothing for NULL.
  int columns() const;
  std::string_view name(int column) const;
  Kind kind(int column) const;
  std::string_view text(int column) const;
  std::string string(int column) const;
  std::optional<std::string> optionalText(int column) const;
  std::int64_t integer(int column) const;
  std::optional<std::int64_t> optionalInt(int column) const;
  double real(int column) const;
  std::optional<double> optionalReal(int column) const;

 private:
  friend class Connection;
  explicit Statement(sqlite3_stmt* statement) : statement_(statement) {}

  sqlite3_stmt* statement_ = nullptr;
};

class Connection {
 public:
  // Nothing open; open() makes a usable one.
  Connection() = default;
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return db_ != nullptr; }
  // Closes the database (statements must be gone); nothing open after.
  void close();

  // Compiles the first statement of `sql`. Text without a statement (empty,
  // or only a comment) is a failure too. Throws DovraError.
  Statement prepare(std::string_view sql);
  // Runs statements that return no rows, such as BEGIN. Throws DovraError.
  void exec(const char* sql);
  // Column 0 of the first row of `sql` as an integer (0 for no row or
  // NULL), such as a count. Throws DovraError.
  std::int64_t single(std::string_view sql);
  // Whether a transaction is open.
  bool inTransaction() const;

 private:
  friend Connection open(const std::filesystem::path& file, int flags);
  friend class Transaction;
  explicit Connection(sqlite3* db) : db_(db) {}

  sqlite3* db_ = nullptr;
};

// Opens `file` with `flags` (OpenFlags), with extended result codes and the
// busy timeout of kBusyTimeout. Throws DovraError; on failure nothing stays
// open.
Connection open(const std::filesystem::path& file, int flags);

// Runs `select` (SQL that ends where a list may follow, "... WHERE uuid IN ")
// once for each run of at most kInListKeys of `keys`, each its own statement
// and so its own short read, and hands every row to `row`. Throws
// DovraError; what `row` throws comes out of here.
using EachRow = std::function<void(Statement&)>;
void selectIn(Connection& db, std::string_view select, const std::vector<std::string>& keys,
              const EachRow& row);
void selectIn(Connection& db, std::string_view select, const std::vector<std::int64_t>& keys,
              const EachRow& row);

// A transaction that ends with the scope: rolled back unless commit() ran,
// also when the work inside threw, so that a failure never leaves a lock
// held. A failing rollback is ignored, so it never hides the error that led
// to it. `begin` is "BEGIN" or "BEGIN IMMEDIATE". Throws DovraError.
class Transaction {
 public:
  Transaction(Connection& db, const char* begin) : db_(db) { db_.exec(begin); }
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  void commit() { db_.exec("COMMIT"); }

 private:
  Connection& db_;
};

}  // namespace dovra::sqlite

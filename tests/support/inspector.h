#pragma once

// A test's own connection to a database, as another process would have: to
// look at what the product stored, or to change or lock it behind the
// product's back. Tests may hold SQL; the product keeps its own in storage/.
//
// Threading: one thread at a time. Failures: every member throws
// std::runtime_error with SQLite's message.

#include <sqlite3.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "paths/layout.h"
#include "storage/sqlite.h"
#include "tests/support/sqlite_handles.h"

namespace dovra::test {

class Inspector {
 public:
  using Row = std::vector<std::optional<std::string>>;

  // Opens (or creates) the database file `file` for reading and writing,
  // with no busy timeout: a statement that meets another connection's lock
  // fails at once.
  explicit Inspector(const std::filesystem::path& file)
      : Inspector(file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {}

  // Opens the database of the data folder `data` for reading only, waiting
  // as long as the product does (sqlite::kBusyTimeout) for a writer's lock.
  static Inspector reading(const std::filesystem::path& data) {
    Inspector inspector(layout::database(data), SQLITE_OPEN_READONLY);
    sqlite3_busy_timeout(inspector.db_.get(), static_cast<int>(sqlite::kBusyTimeout.count()));
    return inspector;
  }

  void exec(const std::string& sql) {
    if (!tryExec(sql)) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
  }

  // False when the statements fail, e.g. SQLITE_BUSY with no timeout set.
  bool tryExec(const std::string& sql) {
    return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  // Every row of `sql` with `arguments` bound as text to ?1, ?2, ...; each
  // column as its text, NULL as nothing.
  std::vector<Row> rows(const std::string& sql, const std::vector<std::string>& arguments = {}) {
    const Statement statement = prepare(sql, arguments);
    std::vector<Row> result;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(statement.get()); ++i)
        row.push_back(text(statement, i));
      result.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    return result;
  }

  // The first column of the first row; nothing for no row or NULL.
  std::optional<std::string> value(const std::string& sql,
                                   const std::vector<std::string>& arguments = {}) {
    const auto all = rows(sql, arguments);
    return all.empty() ? std::nullopt : all.front().front();
  }

  // The first column of the first row as a double, read as SQLite stores it.
  double real(const std::string& sql, const std::vector<std::string>& arguments = {}) {
    const Statement statement = prepare(sql, arguments);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) throw std::runtime_error(sql + ": no row");
    return sqlite3_column_double(statement.get(), 0);
  }

  // The whole content: schema and every row with its storage class, so that
  // two dumps are equal only when nothing was written in between.
  std::string dump() {
    std::string all = "schema_version " + value("PRAGMA schema_version").value_or("") + "\n";
    for (const Row& entry : rows("SELECT name, sql FROM sqlite_master ORDER BY name")) {
      all += entry[0].value_or("") + ": " + entry[1].value_or("NULL") + "\n";
    }
    for (const Row& table :
         rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
      all += dumpTable(*table[0]);
    }
    return all;
  }

 private:
  Inspector(const std::filesystem::path& file, int flags) {
    sqlite3* opened = nullptr;
    const int result = sqlite3_open_v2(file.c_str(), &opened, flags, nullptr);
    db_.reset(opened);
    if (result != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  }

  Statement prepare(const std::string& sql, const std::vector<std::string>& arguments) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    }
    Statement statement(raw);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      // Whole texts, a NUL inside included.
      sqlite3_bind_text(raw, static_cast<int>(i + 1), arguments[i].data(),
                        static_cast<int>(arguments[i].size()), SQLITE_TRANSIENT);
    }
    return statement;
  }

  static std::optional<std::string> text(const Statement& statement, int column) {
    const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), column));
    if (!value) return std::nullopt;
    return std::string(value,
                       static_cast<std::size_t>(sqlite3_column_bytes(statement.get(), column)));
  }

  std::string dumpTable(const std::string& table) {
    const Statement statement = prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid", {});
    std::string all;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      all += table + ":";
      for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
        // The storage class first: reading the text may convert the value.
        const int type = sqlite3_column_type(statement.get(), i);
        all += " [" + std::to_string(type) + "]" + text(statement, i).value_or("NULL");
      }
      all += "\n";
    }
    return all;
  }

  Database db_;
};

}  // namespace dovra::test

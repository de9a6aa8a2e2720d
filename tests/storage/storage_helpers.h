#pragma once

// Shared by the storage tests: a temporary folder, a second connection that
// looks into (or locks) the database, and batch texts written by hand so that
// the tests control every byte.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/bytes.h"
#include "link/data_folder.h"
#include "storage/error.h"
#include "storage/storage.h"
#include "support/temp_dir.h"

namespace dovra::testing_support {

using TempFolder = test::TempDir;

inline std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

// Every path below `folder`, relative and sorted.
inline std::vector<std::string> tree(const std::filesystem::path& folder) {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    paths.push_back(std::filesystem::relative(entry.path(), folder).string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

inline std::size_t openDescriptors() {
  const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

}  // namespace dovra::testing_support

namespace dovra {

// Reasons print as their text in test failures.
inline void PrintTo(DovraError::Reason reason, std::ostream* out) { *out << describe(reason); }

}  // namespace dovra

namespace dovra::testing_support {

// The action must throw DovraError of `kind`, and with `reason` when given.
template <class Action>
void expectFailure(Action&& action, DovraError::Kind kind,
                   std::optional<DovraError::Reason> reason = std::nullopt) {
  try {
    action();
    ADD_FAILURE() << "no DovraError thrown";
  } catch (const DovraError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
    if (reason) {
      EXPECT_EQ(error.reason(), *reason);
    }
  }
}

// A connection of its own to a database file, as another process would have.
class Inspector {
 public:
  using Row = std::vector<std::optional<std::string>>;

  explicit Inspector(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    const int result =
        sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(db);
    if (result != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  }

  void exec(const std::string& sql) {
    if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    }
  }

  // false when the statement fails, e.g. SQLITE_BUSY with no timeout set.
  bool tryExec(const std::string& sql) {
    return sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  std::vector<Row> rows(const std::string& sql, const std::vector<std::string>& arguments = {}) {
    const auto statement = prepare(sql, arguments);
    std::vector<Row> result;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
      Row row;
      for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
        row.push_back(text ? std::optional<std::string>(text) : std::nullopt);
      }
      result.push_back(std::move(row));
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    return result;
  }

  std::optional<std::string> value(const std::string& sql,
                                   const std::vector<std::string>& arguments = {}) {
    const auto all = rows(sql, arguments);
    return all.empty() ? std::nullopt : all.front().front();
  }

  double real(const std::string& sql, const std::vector<std::string>& arguments = {}) {
    const auto statement = prepare(sql, arguments);
    if (sqlite3_step(statement.get()) != SQLITE_ROW) throw std::runtime_error(sql + ": no row");
    return sqlite3_column_double(statement.get(), 0);
  }

  // The whole content: schema and every row with its storage class, so that
  // two dumps are equal only when nothing was written in between.
  std::string dump() {
    std::string text = "schema_version " + value("PRAGMA schema_version").value_or("") + "\n";
    for (const Row& entry : rows("SELECT name, sql FROM sqlite_master ORDER BY name")) {
      text += entry[0].value_or("") + ": " + entry[1].value_or("NULL") + "\n";
    }
    for (const Row& table :
         rows("SELECT name FROM sqlite_master WHERE type='table' ORDER BY name")) {
      text += dumpTable(*table[0]);
    }
    return text;
  }

 private:
  struct Close {
    void operator()(sqlite3* db) const { sqlite3_close(db); }
  };
  struct Finalize {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

  Statement prepare(const std::string& sql, const std::vector<std::string>& arguments) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.c_str(), -1, &raw, nullptr) != SQLITE_OK) {
      throw std::runtime_error(sql + ": " + sqlite3_errmsg(db_.get()));
    }
    Statement statement(raw);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      sqlite3_bind_text(statement.get(), static_cast<int>(i + 1), arguments[i].c_str(), -1,
                        SQLITE_TRANSIENT);
    }
    return statement;
  }

  std::string dumpTable(const std::string& table) {
    const auto statement = prepare("SELECT * FROM \"" + table + "\" ORDER BY rowid", {});
    std::string text;
    while (sqlite3_step(statement.get()) == SQLITE_ROW) {
      text += table + ":";
      for (int i = 0; i < sqlite3_column_count(statement.get()); ++i) {
        const auto* value = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i));
        text += " [" + std::to_string(sqlite3_column_type(statement.get(), i)) + "]" +
                (value ? value : "NULL");
      }
      text += "\n";
    }
    return text;
  }

  std::unique_ptr<sqlite3, Close> db_;
};

inline constexpr const char* kBatchA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kBatchB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One sample object; `fields` are spliced in as written (without braces).
inline std::string sampleJson(std::string_view uuid,
                              std::string_view fields = R"("value":72,"unit":"count/min")",
                              std::string_view metadata = "{}") {
  std::string text = R"({"uuid":")" + std::string(uuid) +
                     R"(","type":"quantity.heart_rate","start_at":"2025-01-31T08:00:00Z",)"
                     R"("end_at":"2025-01-31T08:01:00Z",)";
  if (!fields.empty()) text += std::string(fields) + ",";
  return text + R"("metadata":)" + std::string(metadata) + "}";
}

inline std::string deletionJson(std::string_view uuid,
                                std::optional<std::string_view> type = std::nullopt) {
  std::string text = R"({"uuid":")" + std::string(uuid) + "\"";
  if (type) text += R"(,"type":")" + std::string(*type) + "\"";
  return text + "}";
}

inline std::string batchJson(std::string_view id, const std::vector<std::string>& samples = {},
                             const std::vector<std::string>& deleted = {},
                             std::string_view schema = "health-sync/v1") {
  const auto list = [](const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]";
  };
  return R"({"schema":")" + std::string(schema) + R"(","batch_id":")" + std::string(id) +
         R"(","device":"iPhone von Anna","sent_at":"2025-01-31T09:00:00.000+01:00","samples":)" +
         list(samples) + R"(,"deleted":)" + list(deleted) + "}";
}

inline std::chrono::system_clock::time_point instant(int year, unsigned month, unsigned day,
                                                     int hour, int minute, int second,
                                                     int millisecond) {
  using namespace std::chrono;
  return sys_days{std::chrono::year{year} / std::chrono::month{month} / std::chrono::day{day}} +
         hours{hour} + minutes{minute} + seconds{second} + milliseconds{millisecond};
}

// A storage on a fresh folder with a clock the test sets, and a second
// connection to look at what it wrote.
class IngestTest : public testing::Test {
 protected:
  TempFolder temp;
  std::chrono::system_clock::time_point now = instant(2024, 5, 5, 14, 3, 7, 250);
  Storage storage{temp.path(), [this] { return now; }};
  Inspector db{layout::database(temp.path())};

  IngestOutcome ingest(const std::string& text) { return storage.ingest(view(text)); }

  std::filesystem::path rawFile(std::chrono::year_month month, const std::string& id) const {
    return layout::rawFile(temp.path(), month, id);
  }

  // Another connection can take the write lock only if ingest left no
  // transaction open behind it.
  void expectNoTransactionLeft() {
    EXPECT_TRUE(db.tryExec("BEGIN IMMEDIATE"));
    db.tryExec("ROLLBACK");
  }
};

}  // namespace dovra::testing_support

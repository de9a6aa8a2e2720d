// Storage::ingest of one frame-sized batch against the least a hand-written
// writer could do: the same rows through statements prepared once per batch.
// Both write into a fresh on-disk database each iteration, in one transaction,
// with the same busy timeout, synchronous level and schema. Only the writes
// are timed; the database is created and removed outside the timed region.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/generated_batch.h"
#include "link/link_format.h"
#include "link/records.h"
#include "link/timestamp.h"
#include "paths/layout.h"
#include "storage/sqlite.h"
#include "storage/storage.h"
#include "tests/support/sqlite_handles.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dovra;
using Clock = std::chrono::steady_clock;

using bench::kSamples;
using bench::makeBatch;
using test::TempDir;

// Encoded on the first call and kept, so both benchmarks and the counters work from the same
// bytes. Throws when the batch outgrows one frame, so that raising kSamples too far stops the run.
const Bytes& batchBytes() {
  static const Bytes bytes = [] {
    Bytes encoded = encode(makeBatch());
    if (encoded.size() > format::kMaxPlaintextSize)
      throw std::runtime_error("batch of " + std::to_string(encoded.size()) +
                               " bytes exceeds one frame");
    return encoded;
  }();
  return bytes;
}

// The shortest text that reads back as the same double, with .0 added to whole numbers: 72 gives
// 72.0, while 0.97 and 1e+22 stay as they are. to_chars writes no terminator, hence the string
// built up to ptr.
std::string decimal(double value) {
  char buffer[32];
  std::string text(buffer, std::to_chars(buffer, buffer + sizeof buffer, value).ptr);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

using Row = std::vector<std::optional<std::string>>;

// Every row ingest writes, as the texts it binds, so that the reference's
// timed part is SQLite work only.
struct Rows {
  Row batch;
  std::vector<Row> samples;
  std::vector<Row> deletions;
};

// Decodes the bytes BM_Ingest stores, so both sides start from the same samples. Each row's fields
// must keep the order of the table's columns, because writeRows inserts without naming them.
Rows referenceRows() {
  const SyncBatch batch = decode<SyncBatch>(batchBytes());
  // The batch's sentAt in UTC: 16:03:07.250+02:00 less two hours.
  const std::string time = "2024-05-05T14:03:07.250Z";
  Rows rows;
  rows.batch = {batch.batchId,
                time,
                batch.device,
                std::to_string(batch.samples.size()),
                std::to_string(batch.deleted.size()),
                "/tmp/raw.json",
                std::string(64, 'a')};
  for (const SyncSample& s : batch.samples) {
    const Bytes metadata = encode(s.metadata);
    // The uuid must stay first, as writeRows passes the first field alone to its deletes. A sleep
    // sample has neither value nor unit, only valueText.
    rows.samples.push_back({s.uuid, s.type, s.startAt, s.endAt,
                            s.value ? std::optional(decimal(*s.value)) : std::nullopt, s.valueText,
                            s.unit, s.sourceName, s.sourceBundle, s.deviceName,
                            std::string(text(metadata)), batch.batchId, time});
  }
  for (const DeletedSample& d : batch.deleted)
    rows.deletions.push_back({d.uuid, d.type, batch.batchId, time});
  return rows;
}

using Connection = test::Database;
using test::Statement;

// Reads the connection's latest error, so it must run straight after the failed call, before
// another one replaces the message.
void check(bool ok, sqlite3* db) {
  if (!ok) throw std::runtime_error(sqlite3_errmsg(db));
}

Connection openLikeStorage(const std::filesystem::path& folder) {
  std::filesystem::create_directories(layout::databaseFolder(folder));
  sqlite3* opened = nullptr;
  const int result = sqlite3_open(layout::database(folder).c_str(), &opened);
  // Wrapped before the result is checked, since sqlite3_open generally hands back a handle even
  // when it fails, and the message is read from it.
  Connection db(opened);
  check(result == SQLITE_OK, db.get());
  sqlite3_busy_timeout(db.get(), static_cast<int>(sqlite::kBusyTimeout.count()));
  // This level belongs to the connection and is not kept in the database file, so it has to be set
  // on each open.
  check(sqlite3_exec(db.get(), "PRAGMA synchronous=EXTRA", nullptr, nullptr, nullptr) == SQLITE_OK,
        db.get());
  check(sqlite3_exec(db.get(), Storage::kSchema, nullptr, nullptr, nullptr) == SQLITE_OK, db.get());
  return db;
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* statement = nullptr;
  check(sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK, db);
  return Statement(statement);
}

// Runs one statement that yields no rows; one that returned a row would stop at SQLITE_ROW and
// throw. Parameters count from 1, and an empty optional becomes a null pointer, which SQLite binds
// as NULL. The reset readies the statement for its next row. Old bindings survive a reset, but the
// callers here fill all the placeholders each time.
void execute(sqlite3* db, sqlite3_stmt* statement,
             std::span<const std::optional<std::string>> row) {
  for (std::size_t i = 0; i < row.size(); ++i) {
    const char* value = row[i] ? row[i]->c_str() : nullptr;
    check(sqlite3_bind_text(statement, static_cast<int>(i + 1), value, -1, SQLITE_TRANSIENT) ==
              SQLITE_OK,
          db);
  }
  check(sqlite3_step(statement) == SQLITE_DONE, db);
  sqlite3_reset(statement);
}

// One transaction around 23,201 executions: the batch row, two for each of 11,500 samples and two
// for each of 100 deletions. Preparing happens in here, so it is timed too, once per batch.
// IMMEDIATE takes the write lock at BEGIN instead of at the first insert.
void writeRows(sqlite3* db, const Rows& rows) {
  check(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK, db);
  const Statement batch = prepare(db, "INSERT INTO ingest_batches VALUES (?,?,?,?,?,?,?)");
  const Statement sample =
      prepare(db, "INSERT OR REPLACE INTO samples VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)");
  // Storing a sample clears a tombstone of the same uuid. A fresh database has none to find, yet
  // the lookup is part of the measured cost.
  const Statement revive = prepare(db, "DELETE FROM deleted_samples WHERE uuid=?");
  const Statement remove = prepare(db, "DELETE FROM samples WHERE uuid=?");
  const Statement tombstone =
      prepare(db, "INSERT OR REPLACE INTO deleted_samples VALUES (?,?,?,?)");
  execute(db, batch.get(), rows.batch);
  for (const Row& row : rows.samples) {
    execute(db, sample.get(), row);
    execute(db, revive.get(), {&row[0], 1});
  }
  for (const Row& row : rows.deletions) {
    execute(db, remove.get(), {&row[0], 1});
    execute(db, tombstone.get(), row);
  }
  check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK, db);
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Call after the loop, once the iteration count is final. The rate divides by the manual time, so
// 10 iterations in 0.5 s give 230,000 samples/s; deletions are not counted.
void setCounters(benchmark::State& state) {
  state.counters["samples/s"] = benchmark::Counter(
      static_cast<double>(kSamples * state.iterations()), benchmark::Counter::kIsRate);
  state.counters["batch_bytes"] = static_cast<double>(batchBytes().size());
}

void BM_Ingest(benchmark::State& state) {
  const Bytes& bytes = batchBytes();
  for (auto _ : state) {
    // Declared before the storage so that it is destroyed after it, and the folder outlives what
    // uses it.
    TempDir folder;
    Storage storage(folder.path());
    const auto start = Clock::now();
    storage.ingest(bytes);
    state.SetIterationTime(seconds(start));
  }
  setCounters(state);
}

void BM_PreparedOnceReference(benchmark::State& state) {
  const Rows rows = referenceRows();
  for (auto _ : state) {
    TempDir folder;
    const Connection db = openLikeStorage(folder.path());
    const auto start = Clock::now();
    writeRows(db.get(), rows);
    state.SetIterationTime(seconds(start));
  }
  setCounters(state);
}

// With manual time the library goes by the values from SetIterationTime, also when deciding
// whether the 3 s are reached, so the whole run takes longer than that.
BENCHMARK(BM_Ingest)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_PreparedOnceReference)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

// Prints the ratio of the two mean times after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal, so redirected output carries no escape codes.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Skips aggregates such as mean and median, which repetitions add and which would count the
      // same runs twice.
      if (run.run_type != Run::RT_Iteration) continue;
      // Keyed by the bare function name, without suffixes such as the minimum time, so that
      // Finalize can look it up. The time added is per iteration in the run's unit, milliseconds
      // here.
      auto& [total, count] = times_[run.run_name.function_name];
      total += run.GetAdjustedRealTime();
      ++count;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    // Gives 0 when a filter left the benchmark out, and then no ratio is printed. Means of 60 ms
    // and 50 ms print 1.20.
    const auto mean = [&](const char* name) {
      const auto it = times_.find(name);
      return it == times_.end() ? 0.0 : it->second.first / it->second.second;
    };
    const double ingest = mean("BM_Ingest"), reference = mean("BM_PreparedOnceReference");
    if (ingest > 0 && reference > 0) {
      std::printf("ingest / prepared-once reference: %.2f (%.1f ms / %.1f ms)\n",
                  ingest / reference, ingest, reference);
    }
  }

 private:
  std::map<std::string, std::pair<double, int>> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize takes the flags it knows out of argv, so whatever remains is unknown and ends the
  // program before a benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

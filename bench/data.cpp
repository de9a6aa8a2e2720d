// dovra-data on big data folders: export of 100,000 and of 1,000,000
// samples, rebuild of 10 and of 100 frame-sized batches. Each run is the
// real program in a child process; its wall time and peak resident memory
// (from wait4) are printed, the smaller run beside the larger to show that
// memory does not grow with the data.
//
// The export database is filled by direct SQL inserts of generated samples
// (ingesting 87 frame-sized batches would give the same rows, only slower);
// the rebuild reads raw files of bench::makeBatch, ~4 MiB each.

#include <sqlite3.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/generated_batch.h"
#include "link/records.h"
#include "paths/layout.h"
#include "storage/storage.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/program.h"
#include "tests/support/sqlite_handles.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace dovra;
namespace fs = std::filesystem;

// What one child run cost; Linux reports ru_maxrss in KiB, hence the unit.
struct Figures {
  double seconds;
  long peakKiB;
};

// Puts the program's path before the arguments and times the child from just before its start
// until it has been waited for. A non-zero status throws, so a failed run never yields figures.
Figures runDovraData(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), DOVRA_DATA);
  const auto start = std::chrono::steady_clock::now();
  rusage usage{};
  const int status = test::runProgram({.arguments = std::move(arguments),
                                       .environment = test::environmentWith({}),
                                       .out = "/dev/null"},
                                      &usage);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (status != 0) throw std::runtime_error("dovra-data failed");
  return {took.count(), usage.ru_maxrss};
}

void print(const char* what, const Figures& figures) {
  std::printf("%-44s %8.2f s  %8.1f MiB peak\n", what, figures.seconds, figures.peakKiB / 1024.0);
  // Shows each figure at once, even through a pipe, since the next run may take long.
  std::fflush(stdout);
}

// Accepts SQLITE_DONE too, which is what sqlite3_step returns for a finished INSERT; anything else
// throws with the connection's latest message.
void check(int result, sqlite3* db) {
  if (result != SQLITE_OK && result != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db));
}

// An absent text becomes NULL, which stays distinct from an empty string.
void bindOptional(sqlite3_stmt* statement, int index, const std::optional<std::string>& text) {
  if (text) {
    sqlite3_bind_text(statement, index, text->c_str(), -1, SQLITE_TRANSIENT);
  } else {
    sqlite3_bind_null(statement, index);
  }
}

// Adds samples numbered [from, to) to the folder's database, in one
// transaction, with the same columns ingest would write.
void addSamples(const fs::path& folder, std::size_t from, std::size_t to) {
  { Storage schema(folder); }
  // The INSERT below needs the samples table, and nothing else here creates it. The Storage above
  // is already destroyed when this second connection opens.
  sqlite3* opened = nullptr;
  check(sqlite3_open(layout::database(folder).c_str(), &opened), opened);
  const test::Database db(opened);
  // Without an explicit transaction SQLite would commit each row by itself, which is far slower
  // for 900,000 rows.
  check(sqlite3_exec(db.get(), "BEGIN", nullptr, nullptr, nullptr), db.get());
  sqlite3_stmt* prepared = nullptr;
  // No columns are named, so the thirteen values go in by table order: a change to the table's
  // columns must be followed here and in the bind indexes below.
  check(sqlite3_prepare_v2(db.get(), "INSERT INTO samples VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?)", -1,
                           &prepared, nullptr),
        db.get());
  const test::Statement insert(prepared);
  // Seeded with the range's start, so the calls from 0 and from 100,000 draw different sequences,
  // yet each repeats exactly from one bench run to the next.
  std::mt19937_64 random(from);
  for (std::size_t i = from; i < to; ++i) {
    const SyncSample s = bench::sample(random, i);
    sqlite3_stmt* row = insert.get();
    sqlite3_bind_text(row, 1, s.uuid.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(row, 2, s.type.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(row, 3, s.startAt.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(row, 4, s.endAt.c_str(), -1, SQLITE_TRANSIENT);
    if (s.value) {
      sqlite3_bind_double(row, 5, *s.value);
    } else {
      sqlite3_bind_null(row, 5);
    }
    bindOptional(row, 6, s.valueText);
    bindOptional(row, 7, s.unit);
    bindOptional(row, 8, s.sourceName);
    bindOptional(row, 9, s.sourceBundle);
    bindOptional(row, 10, s.deviceName);
    const Bytes metadata = encode(s.metadata);
    // Bound with its explicit length, because the encoded bytes need not end in a null.
    sqlite3_bind_text(row, 11, reinterpret_cast<const char*>(metadata.data()),
                      static_cast<int>(metadata.size()), SQLITE_TRANSIENT);
    // Literals live as long as the program, so SQLite may keep the pointers instead of copying;
    // all rows share these two values.
    sqlite3_bind_text(row, 12, "6E3B0D52-8C1A-4F4B-9E57-0A3C2F1D4B6A", -1, SQLITE_STATIC);
    sqlite3_bind_text(row, 13, "2024-05-05T14:03:07.250Z", -1, SQLITE_STATIC);
    check(sqlite3_step(row), db.get());
    // A stepped statement refuses new bindings until it is reset, and the results of the bind
    // calls are not checked.
    sqlite3_reset(row);
  }
  // Closing the connection without this would roll back every row.
  check(sqlite3_exec(db.get(), "COMMIT", nullptr, nullptr, nullptr), db.get());
}

// Raw files of batches seeded 1..count in one month folder, a minute apart.
void addRawFiles(const fs::path& folder, int count) {
  const fs::path month = layout::rawMonth(folder, std::chrono::year{2024} / 5);
  fs::create_directories(month);
  const std::chrono::sys_seconds first = std::chrono::sys_days{std::chrono::year{2024} / 5 / 5};
  for (int seed = 1; seed <= count; ++seed) {
    const SyncBatch batch = bench::makeBatch(static_cast<std::uint64_t>(seed));
    const Bytes bytes = encode(batch);
    // Named by batch id, so two batches with the same id would leave one file.
    const fs::path file = layout::rawFile(folder, std::chrono::year{2024} / 5, batch.batchId);
    test::writeFile(file, text(bytes));
    // Seed 1 is stamped 00:01 UTC on 5 May 2024 and seed 100 01:40. The conversion is needed
    // because file times use a clock whose epoch may differ from the system clock's.
    fs::last_write_time(file,
                        std::chrono::file_clock::from_sys(first + std::chrono::minutes(seed)));
  }
}

void exportFigures(const fs::path& scratch) {
  const fs::path data = scratch / "export-data";
  addSamples(data, 0, 100000);
  print("export of 100,000 samples",
        runDovraData({"--data", data, "export", "--out", scratch / "csv-100k"}));
  // Adds 900,000 rows to the 100,000 already there, so the numbering goes on where the first call
  // stopped and the total is 1,000,000.
  addSamples(data, 100000, 1000000);
  print("export of 1,000,000 samples",
        runDovraData({"--data", data, "export", "--out", scratch / "csv-1m"}));
  std::uintmax_t bytes = 0;
  for (const auto& entry : fs::directory_iterator(scratch / "csv-1m")) bytes += entry.file_size();
  std::printf("  (database %.0f MiB, CSV files %.0f MiB)\n",
              fs::file_size(layout::database(data)) / 1048576.0, bytes / 1048576.0);
}

// Each size gets its own source and output folders, so the larger rebuild reads exactly 100
// batches and starts without earlier output.
void rebuildFigures(const fs::path& scratch) {
  addRawFiles(scratch / "raw-10", 10);
  print("rebuild of 10 batches (115,000 samples)",
        runDovraData({"--data", scratch / "raw-10", "rebuild", "--out", scratch / "rebuilt-10"}));
  // Frees the disk space of the small run before the raw files of the large one are written.
  fs::remove_all(scratch / "raw-10");
  fs::remove_all(scratch / "rebuilt-10");
  addRawFiles(scratch / "raw-100", 100);
  std::uintmax_t bytes = 0;
  // Recursive, since the raw files lie in a month folder below; directories themselves are not
  // counted. Summed before the rebuild runs.
  for (const auto& entry : fs::recursive_directory_iterator(scratch / "raw-100")) {
    if (entry.is_regular_file()) bytes += entry.file_size();
  }
  print("rebuild of 100 batches (1,150,000 samples)",
        runDovraData({"--data", scratch / "raw-100", "rebuild", "--out", scratch / "rebuilt-100"}));
  // The divisor 100 must match the count given to addRawFiles above.
  std::printf("  (raw archive %.0f MiB, %.2f MiB per batch)\n", bytes / 1048576.0,
              bytes / 1048576.0 / 100);
}

}  // namespace

// Nothing is caught here, so a failed child or SQL error ends the bench before later figures are
// printed. Both parts share one scratch folder under distinct names.
int main() {
  test::TempDir scratch;
  exportFigures(scratch.path());
  rebuildFigures(scratch.path());
}

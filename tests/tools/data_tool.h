#pragma once

// Shared by the tools' tests: running a built tool as a user would,
// a live data folder filled through Storage::ingest as the app fills it, and
// an RFC 4180 reader for what export writes.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/records.h"
#include "paths/layout.h"
#include "storage/storage.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/inspector.h"
#include "tests/support/instant.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"

namespace dovra::tools_test {

using test::Inspector;
using test::instant;
using test::readFile;
using test::tree;
using Rows = std::vector<Inspector::Row>;
using Clock = std::chrono::system_clock;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;

  std::vector<std::string> errLines() const {
    std::vector<std::string> lines;
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// Runs the built `program` with `arguments`, $HOME set to `home`, standard
// input read from `input` (closed when absent), and standard output and
// error caught in files beside it.
inline Outcome runProgram(const char* program, const std::vector<std::string>& arguments,
                          const std::filesystem::path& home,
                          const std::optional<std::filesystem::path>& input = "/dev/null") {
  const std::filesystem::path out = home / ".tool-out", err = home / ".tool-err";
  std::vector<std::string> words{program};
  words.insert(words.end(), arguments.begin(), arguments.end());
  const int status =
      test::runProgram({.arguments = std::move(words),
                        .environment = test::environmentWith({{"HOME", home.string()}}),
                        .out = out,
                        .err = err,
                        .in = input});
  Outcome result{status, readFile(out), readFile(err)};
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return result;
}

// The built dovra-data, run as runProgram runs it.
inline Outcome dovraData(const std::vector<std::string>& arguments,
                         const std::filesystem::path& home) {
  return runProgram(DOVRA_DATA, arguments, home);
}

inline SyncSample sample(std::string uuid, std::string type, std::string startAt,
                         std::optional<double> value = 72.0, Metadata metadata = {}) {
  SyncSample s{
      .uuid = std::move(uuid), .type = std::move(type), .startAt = startAt, .endAt = startAt};
  s.value = value;
  s.metadata = std::move(metadata);
  return s;
}

inline SyncBatch batch(std::string id, std::vector<SyncSample> samples,
                       std::vector<DeletedSample> deleted = {}) {
  return SyncBatch{.batchId = std::move(id),
                   .device = "iPhone",
                   .sentAt = "2024-05-05T16:03:07.250+02:00",
                   .samples = std::move(samples),
                   .deleted = std::move(deleted)};
}

// A temporary home with the data folder in its usual place, filled the way
// the app fills it: Storage::ingest at a given receipt time, which the raw
// file then carries as its modification time.
class LiveFolder : public testing::Test {
 protected:
  test::TempDir home;
  const std::filesystem::path data = layout::dataFolder(home.path());
  Clock::time_point now = instant(2024, 5, 5, 14, 3, 7, 250);
  Storage storage{data, [this] { return now; }};
  Inspector db{layout::database(data)};

  void ingest(const SyncBatch& value, Clock::time_point at) {
    now = at;
    storage.ingest(encode(value));
  }

  Outcome tool(const std::vector<std::string>& arguments) {
    return dovraData(arguments, home.path());
  }
};

// Three batches over two months: a later one deletes a sample of an earlier
// one, and one deletes a sample that never came.
class ThreeBatches : public LiveFolder {
 protected:
  static constexpr const char* kBatchC = "3d6f0a3c-6a43-4b1f-9a49-2c6b0f0a9d11";

  void SetUp() override {
    ingest(batch(testing_support::kBatchA,
                 {sample("H-1", "quantity.heart_rate", "2024-04-30T08:00:00Z"),
                  sample("H-2", "quantity.heart_rate", "2024-04-30T09:00:00Z"),
                  sample("S-1", "quantity.step_count", "2024-04-30T10:00:00Z", 1200)}),
           instant(2024, 4, 30, 23, 59, 59, 0));
    ingest(batch(testing_support::kBatchB,
                 {sample("H-3", "quantity.heart_rate", "2024-05-01T08:00:00Z", 0.1 + 0.2),
                  sample("S-2", "quantity.step_count", "2024-05-01T09:00:00Z", 300)},
                 {{"H-2", "quantity.heart_rate"}}),
           instant(2024, 5, 2, 10, 0, 0, 0));
    ingest(batch(kBatchC,
                 {sample("Z-1", "category.sleep \"deep\"", "2024-05-04T23:00:00Z", std::nullopt)},
                 {{"X-9"}}),
           instant(2024, 5, 5, 14, 3, 7, 250));
  }
};

// Every path below `folder` with its bytes and modification time, so that
// two snapshots differ when anything was written.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    std::string& seen = entries[std::filesystem::relative(entry.path(), folder).string()];
    seen = std::to_string(entry.last_write_time().time_since_epoch().count());
    if (entry.is_regular_file()) seen.append(":").append(readFile(entry.path()));
  }
  return entries;
}

// RFC 4180 read back: an unquoted empty field is absent (NULL); a quoted one
// is an empty text. Every record must end with CRLF.
inline std::vector<Inspector::Row> parseCsv(const std::string& text) {
  std::vector<Inspector::Row> rows;
  Inspector::Row row;
  std::optional<std::string> field;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == '"') {
      field.emplace();
      for (++at;; ++at) {
        if (at >= text.size()) throw std::runtime_error("unterminated quote");
        if (text[at] == '"' && (at + 1 >= text.size() || text[at + 1] != '"')) break;
        if (text[at] == '"') ++at;
        *field += text[at];
      }
      ++at;
    } else {
      const std::size_t end = text.find_first_of(",\r\n\"", at);
      if (end == std::string::npos) throw std::runtime_error("record without CRLF");
      if (end > at) field = text.substr(at, end - at);
      at = end;
    }
    row.push_back(std::exchange(field, std::nullopt));
    if (text.compare(at, 2, "\r\n") == 0) {
      rows.push_back(std::exchange(row, {}));
      at += 2;
    } else if (at < text.size() && text[at] == ',') {
      ++at;
    } else {
      throw std::runtime_error("bad character after a field at " + std::to_string(at));
    }
  }
  if (!row.empty()) throw std::runtime_error("record without CRLF");
  return rows;
}

}  // namespace dovra::tools_test

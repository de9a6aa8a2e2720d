#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

#include "link/link_format.h"
#include "link/records.h"
#include "link/timestamp.h"
#include "paths/layout.h"
#include "storage/storage.h"
#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

namespace fs = std::filesystem;

struct RawFile {
  fs::path path;
  std::string month;  // "YYYY/MM"
  fs::file_time_type modified;
  std::string name;
  // Set when the time cannot be read; such a file cannot be read either.
  std::error_code unknownTime;
  std::chrono::system_clock::time_point receivedAt;

  std::string shown() const { return month + "/" + name; }
};

struct Outcome {
  std::string timesFromFiles;  // why no receipt time came from the old database, if so
  std::size_t files = 0;
  std::size_t ingested = 0;
  std::vector<std::string> skipped;  // "<file>: <reason>"
  std::int64_t samplesWritten = 0, tombstonesWritten = 0;
  std::int64_t samples = 0, tombstones = 0;  // what the new database holds
};

bool digits(const std::string& text, std::size_t count) {
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<fs::directory_entry> folders(const fs::path& parent, std::size_t nameDigits) {
  std::vector<fs::directory_entry> found;
  for (const fs::directory_entry& entry : fs::directory_iterator(parent)) {
    if (entry.is_directory() && digits(entry.path().filename().string(), nameDigits)) {
      found.push_back(entry);
    }
  }
  return found;
}

// Receipt times as stored, by the raw file they belong to, named as
// RawFile::shown() names it.
using RecordedTimes = std::map<std::string, std::string>;

// The receipt times that the old database recorded; none when it cannot be
// read, and `problem` then says why.
RecordedTimes recordedTimes(const fs::path& data, std::string& problem) {
  const fs::path file = layout::database(data);
  std::error_code missing;
  if (!fs::exists(file, missing)) {
    problem = "there is no old database " + file.string();
    return {};
  }
  try {
    DataReader reader(data);
    RecordedTimes times;
    // Only the part below the archive: the data folder may have been moved
    // since, as the recovery in the README does.
    for (const StoredBatch& batch : reader.batches()) {
      const fs::path raw = batch.rawPath, month = raw.parent_path();
      const fs::path shown = month.parent_path().filename() / month.filename() / raw.filename();
      times[shown.string()] = batch.receivedAt;
    }
    return times;
  } catch (const DovraError& error) {
    problem =
        "the old database " + file.string() + " cannot be read (" + describe(error.reason()) + ")";
    return {};
  }
}

// Each file's receipt time: the one recorded for it where that reads as a
// time, its modification time otherwise (which is the receipt time too,
// as the app and rebuilds write raw files).
void giveReceiptTimes(std::vector<RawFile>& files, const RecordedTimes& times) {
  for (RawFile& file : files) {
    file.receivedAt = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        std::chrono::file_clock::to_sys(file.modified));
    const auto recorded = times.find(file.shown());
    if (recorded == times.end()) continue;
    if (const auto instant = ISO8601::formatter().date(recorded->second))
      file.receivedAt = *instant;
  }
}

// Every batch file of the archive in the order the batches were received.
// Hidden files are half-written temporary files and are left out.
std::vector<RawFile> rawFiles(const fs::path& archive, const RecordedTimes& times) {
  std::vector<RawFile> files;
  for (const fs::directory_entry& year : folders(archive, 4)) {
    for (const fs::directory_entry& month : folders(year.path(), 2)) {
      const std::string shown =
          year.path().filename().string() + "/" + month.path().filename().string();
      for (const fs::directory_entry& entry : fs::directory_iterator(month.path())) {
        const std::string name = entry.path().filename().string();
        if (name.front() == '.' || entry.path().extension() != layout::kRawExtension ||
            entry.is_directory()) {
          continue;
        }
        RawFile file{entry.path(), shown, {}, name, {}, {}};
        file.modified = entry.last_write_time(file.unknownTime);
        files.push_back(std::move(file));
      }
    }
  }
  giveReceiptTimes(files, times);
  std::sort(files.begin(), files.end(), [](const RawFile& a, const RawFile& b) {
    return std::tie(a.month, a.receivedAt, a.name) < std::tie(b.month, b.receivedAt, b.name);
  });
  return files;
}

// The bytes, or the reason they cannot be a batch. A file larger than a
// frame can carry never came from a phone, so it is not read at all.
std::optional<Bytes> read(const RawFile& file, std::string& problem) {
  std::error_code error = file.unknownTime;
  const std::uintmax_t size = error ? 0 : fs::file_size(file.path, error);
  if (error) {
    problem = "unreadable: " + error.message();
    return std::nullopt;
  }
  if (size > format::kMaxPlaintextSize) {
    problem = "larger than any batch (" + std::to_string(size) + " bytes)";
    return std::nullopt;
  }
  std::ifstream in(file.path, std::ios::binary);
  Bytes bytes(static_cast<std::size_t>(size));
  if (!in || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    problem = std::string("unreadable: ") + std::strerror(errno);
    return std::nullopt;
  }
  return bytes;
}

// Why ingest refused the batch, with what the batch said where that helps.
// Only called for a refused batch, so decoding it again costs nothing in
// the usual case.
std::string refusal(const DovraError& error, ByteView bytes) {
  SyncBatch batch;
  try {
    batch = decode<SyncBatch>(bytes);
  } catch (const JsonError& notBatch) {
    return std::string("not a batch: ") + notBatch.what();
  }
  switch (error.reason()) {
    case DovraError::Reason::wrongSchema:
      return "refused: schema \"" + batch.schema + "\" is not " + kBatchSchema;
    case DovraError::Reason::badBatchId:
      return "refused: batch id \"" + batch.batchId + "\" is not a UUID";
    case DovraError::Reason::conflictingBytes:
      return "refused: batch id " + batch.batchId + " came in an earlier file with other bytes";
    default:
      return std::string("refused: ") + describe(error.reason());
  }
}

// Nothing when the batch was stored, otherwise why it was not. A failure
// of the new data folder itself is thrown.
std::optional<std::string> ingest(Storage& storage, ByteView bytes, Outcome& outcome) {
  IngestOutcome ingested;
  try {
    ingested = storage.ingest(bytes);
  } catch (const DovraError& error) {
    if (error.kind() != DovraError::invalid) throw;
    return refusal(error, bytes);
  }
  if (ingested.status == IngestOutcome::alreadyStored) {
    return std::string("the same batch, byte for byte, as an earlier file");
  }
  outcome.samplesWritten += static_cast<std::int64_t>(ingested.samples);
  outcome.tombstonesWritten += static_cast<std::int64_t>(ingested.deletions);
  return std::nullopt;
}

Outcome ingestAll(const std::vector<RawFile>& files, const fs::path& out) {
  std::chrono::system_clock::time_point receivedAt;
  Storage storage(out, [&receivedAt] { return receivedAt; });
  Outcome outcome;
  outcome.files = files.size();
  Progress progress("rebuilding", files.size());
  for (const RawFile& file : files) {
    std::string problem;
    if (const std::optional<Bytes> bytes = read(file, problem)) {
      receivedAt = file.receivedAt;
      if (auto skipped = ingest(storage, *bytes, outcome)) problem = std::move(*skipped);
    }
    if (problem.empty()) {
      ++outcome.ingested;
    } else {
      outcome.skipped.push_back(file.shown() + ": " + problem);
    }
    progress.advance();
  }
  outcome.samples = storage.sampleCount();
  outcome.tombstones = storage.tombstoneCount();
  return outcome;
}

void report(const Outcome& outcome, const fs::path& out) {
  if (!outcome.timesFromFiles.empty()) {
    std::cout << "receipt times from the raw files' modification times: " << outcome.timesFromFiles
              << "\n";
  }
  for (const std::string& skipped : outcome.skipped)
    std::cout << "skipped " << oneLine(skipped) << "\n";
  std::cout << "ingested " << outcome.ingested << " of " << outcome.files
            << " batch files, skipped " << outcome.skipped.size() << "\n"
            << "rows written: " << outcome.ingested << " batches, " << outcome.samplesWritten
            << " samples, " << outcome.tombstonesWritten << " tombstones\n"
            << "the new data folder " << out.string() << " holds " << outcome.samples
            << " samples and " << outcome.tombstones << " tombstones\n";
}

}  // namespace

int rebuild(const Options& options) {
  const fs::path& out = options.out.value();
  const fs::path archive = layout::rawArchive(options.data);
  if (!fs::is_directory(options.data)) {
    throw Failure("no data folder at " + options.data.string() + " (name another with --data DIR)");
  }
  if (!fs::is_directory(archive)) {
    throw Failure("no raw archive at " + archive.string() + ", nothing to rebuild from");
  }
  std::string timesFromFiles;
  const std::vector<RawFile> files = rawFiles(archive, recordedTimes(options.data, timesFromFiles));
  prepareOutput(out, options.data);
  Outcome outcome;
  try {
    outcome = ingestAll(files, out);
    outcome.timesFromFiles = timesFromFiles;
  } catch (const DovraError& error) {
    throw Failure("cannot write the new data folder " + out.string() + " (" +
                  describe(error.reason()) + "); it is incomplete");
  }
  report(outcome, out);
  return 0;
}

}  // namespace dovra::data

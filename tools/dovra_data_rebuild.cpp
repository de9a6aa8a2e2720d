#include <algorithm>
#include <iostream>
#include <iterator>
#include <map>
#include <tuple>
#include <vector>

#include "link/link_format.h"
#include "link/records.h"
#include "link/timestamp.h"
#include "paths/layout.h"
#include "storage/raw_archive.h"
#include "storage/storage.h"
#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

namespace fs = std::filesystem;

struct BatchFile {
  fs::path path;
  std::string month;  // "YYYY/MM"
  std::string name;
  // Nothing when it cannot be a time (past 2262, say).
  std::optional<std::chrono::system_clock::time_point> modified;
  std::string problem;  // why it cannot be ingested, when that is known before reading
  std::chrono::system_clock::time_point receivedAt;

  std::string shown() const { return month + "/" + name; }
};

struct Outcome {
  std::string timesFromFiles;  // why no receipt time came from the old database, if so
  std::size_t files = 0;
  std::size_t ingested = 0;
  std::vector<std::string> skipped;         // "<file>: <reason>"
  std::vector<std::string> skippedFolders;  // "<YYYY or YYYY/MM>: <reason>"
  std::int64_t samplesWritten = 0, tombstonesWritten = 0;
  std::int64_t samples = 0, tombstones = 0;  // what the new database holds
};

bool digits(const std::string& text, std::size_t count) {
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Why a raw file cannot be opened, in the words of the other skipped files.
std::string unreadable(const fs::filesystem_error& error) {
  if (error.code() == std::errc::too_many_symbolic_link_levels)
    return "unreadable: a symlink, not followed";
  if (error.code() == RawFile::notRegular) return "unreadable: not a regular file";
  return "unreadable: " + error.code().message();
}

// The entries of `folder`; those found before a failure, and the failure's
// reason in `problem`, when it cannot be read to its end.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder, std::string& problem) {
  std::vector<fs::directory_entry> found;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    found.push_back(*it);
  if (error) problem = "unreadable: " + error.message();
  return found;
}

// The year or month folders of `parent` (shown as `shown`, "" for the
// archive), named with `nameDigits` digits. Symlinks are not followed: they
// and folders that cannot be read are skipped, each with its reason.
std::vector<fs::path> folders(const fs::path& parent, const std::string& shown,
                              std::size_t nameDigits, Outcome& outcome) {
  std::string problem;
  std::vector<fs::path> found;
  for (const fs::directory_entry& entry : entriesOf(parent, problem)) {
    const std::string name = entry.path().filename().string();
    if (!digits(name, nameDigits)) continue;
    const std::string named = shown.empty() ? name : shown + "/" + name;
    std::error_code error;
    const fs::file_status status = entry.symlink_status(error);
    if (error) {
      outcome.skippedFolders.push_back(named + ": unreadable: " + error.message());
    } else if (fs::is_symlink(status)) {
      outcome.skippedFolders.push_back(named + ": unreadable: a symlink, not followed");
    } else if (fs::is_directory(status)) {
      found.push_back(entry.path());
    }
  }
  if (!problem.empty()) {
    if (shown.empty()) {
      throw Failure("cannot read the raw archive " + parent.string() + " (" + problem + ")");
    }
    outcome.skippedFolders.push_back(shown + ": " + problem);
  }
  return found;
}

// Receipt times as stored, by the raw file they belong to, named as
// BatchFile::shown() names it.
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
    Reader reader(data);
    RecordedTimes times;
    // Only the part below the archive: the data folder may have been moved
    // since, as the recovery in the README does.
    for (const StoredBatch& batch : reader.batches()) {
      if (const auto name = rawName(batch.rawPath)) times[name->string()] = batch.receivedAt;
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
// as the app and rebuilds write raw files). A file with neither is skipped.
void giveReceiptTimes(std::vector<BatchFile>& files, const RecordedTimes& times) {
  for (BatchFile& file : files) {
    const auto recorded = times.find(file.shown());
    std::optional<std::chrono::system_clock::time_point> instant;
    if (recorded != times.end()) instant = ISO8601::formatter().date(recorded->second);
    if (!instant) instant = file.modified;
    if (instant) {
      file.receivedAt = *instant;
    } else if (file.problem.empty()) {
      file.problem =
          "no receipt time: its modification time is out of range and the old database has none "
          "for it";
    }
  }
}

// The batch files of one month folder. Hidden files are half-written
// temporary files and are left out; each file is opened, as a raw file is,
// for its modification time.
void addMonth(const fs::path& month, const std::string& shown, std::vector<BatchFile>& files,
              Outcome& outcome) {
  std::string problem;
  for (const fs::directory_entry& entry : entriesOf(month, problem)) {
    const std::string name = entry.path().filename().string();
    std::error_code error;
    if (name.front() == '.' || entry.path().extension() != layout::kRawExtension ||
        fs::is_directory(entry.symlink_status(error))) {
      continue;
    }
    BatchFile file{entry.path(), shown, name, {}, {}, {}};
    try {
      file.modified = RawFile(file.path).modified();
    } catch (const fs::filesystem_error& failure) {
      file.problem = unreadable(failure);
    }
    files.push_back(std::move(file));
  }
  if (!problem.empty()) outcome.skippedFolders.push_back(shown + ": " + problem);
}

// Every batch file of the archive in the order the batches were received.
std::vector<BatchFile> rawFiles(const fs::path& archive, const RecordedTimes& times,
                                Outcome& outcome) {
  std::vector<BatchFile> files;
  for (const fs::path& year : folders(archive, "", 4, outcome)) {
    const std::string shownYear = year.filename().string();
    for (const fs::path& month : folders(year, shownYear, 2, outcome))
      addMonth(month, shownYear + "/" + month.filename().string(), files, outcome);
  }
  giveReceiptTimes(files, times);
  std::sort(files.begin(), files.end(), [](const BatchFile& a, const BatchFile& b) {
    return std::tie(a.month, a.receivedAt, a.name) < std::tie(b.month, b.receivedAt, b.name);
  });
  return files;
}

// The bytes, or the reason they cannot be a batch. A file larger than a
// frame can carry never came from a phone, so it is not read at all.
std::optional<Bytes> read(const BatchFile& file, std::string& problem) {
  if (!file.problem.empty()) {
    problem = file.problem;
    return std::nullopt;
  }
  try {
    const RawFile raw(file.path);
    if (raw.size() > format::kMaxPlaintextSize) {
      problem = "larger than any batch (" + std::to_string(raw.size()) + " bytes)";
      return std::nullopt;
    }
    return raw.read();
  } catch (const fs::filesystem_error& error) {
    problem = unreadable(error);
    return std::nullopt;
  }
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

void ingestAll(const std::vector<BatchFile>& files, const fs::path& out, Outcome& outcome) {
  std::chrono::system_clock::time_point receivedAt;
  Storage storage(out, [&receivedAt] { return receivedAt; });
  outcome.files = files.size();
  Progress progress("rebuilding", files.size());
  for (const BatchFile& file : files) {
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
}

void report(const Outcome& outcome, const fs::path& out) {
  if (!outcome.timesFromFiles.empty()) {
    std::cout << "receipt times from the raw files' modification times: " << outcome.timesFromFiles
              << "\n";
  }
  for (const std::string& skipped : outcome.skippedFolders)
    std::cout << "skipped folder " << oneLine(skipped) << "\n";
  for (const std::string& skipped : outcome.skipped)
    std::cout << "skipped " << oneLine(skipped) << "\n";
  std::cout << "ingested " << outcome.ingested << " of " << outcome.files
            << " batch files, skipped " << outcome.skipped.size();
  if (const std::size_t folders = outcome.skippedFolders.size(); folders > 0)
    std::cout << " and " << folders << (folders == 1 ? " folder" : " folders");
  std::cout << "\n"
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
  Outcome outcome;
  const std::vector<BatchFile> files =
      rawFiles(archive, recordedTimes(options.data, outcome.timesFromFiles), outcome);
  prepareOutput(out, options.data);
  try {
    ingestAll(files, out, outcome);
  } catch (const DovraError& error) {
    throw Failure("cannot write the new data folder " + out.string() + " (" +
                  describe(error.reason()) + "); it is incomplete");
  }
  report(outcome, out);
  return 0;
}

}  // namespace dovra::data

#pragma once

// The CSV export of a data folder's samples, shared by dovra-data export and
// the data window: one file per sample type, RFC 4180 (commas, CRLF, quotes
// where needed), UTF-8, a header row with the column names of the samples
// table, NULL as an empty field, empty text as "" and a text holding a NUL
// as stored, quoted. A file appears under its name only once it is complete
// and on disk; a failed or stopped export leaves no half-written file under
// a final name.
//
// The database is only read, a chunk of rows at a time, each chunk its own
// short read transaction, so the receiver's commits are never held off.
//
// Threading: no lock of its own; one thread at a time (the window runs it on
// a worker thread, and asks it to stop through the stop token).
// Failures: DovraError (kind database) for the database,
// std::filesystem::filesystem_error for the output files.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

namespace dovra {

class Reader;

// Times are milliseconds since the epoch (UTC), compared with each start
// time as timetext::parse reads it, whatever offset the phone wrote. With
// either given, a sample whose start time does not parse is left out.
struct CsvExportOptions {
  std::optional<std::string> type;    // only this type; every type when absent
  std::optional<std::int64_t> since;  // only samples that start then or later
  std::optional<std::int64_t> until;  // only samples that start before then
  // Only the samples of this phone (reading/series.h): those that a batch
  // with exactly this device text wrote last; every sample when absent.
  std::optional<std::string> device;
};

struct CsvFileWritten {
  std::string name;  // in the output folder
  std::uint64_t samples = 0;

  bool operator==(const CsvFileWritten&) const = default;
};

struct CsvExportResult {
  std::vector<CsvFileWritten> files;  // in type order
  std::uint64_t samples = 0;          // over all files
  bool stopped = false;               // a stop request ended it early
};

class CsvExport {
 public:
  // Gets (samples read so far, samples to read) after each chunk and at the
  // end of each file.
  using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

  // Opens the database of `dataFolder` read-only and finds what there is to
  // export: the types and how many samples. Throws DovraError.
  CsvExport(const std::filesystem::path& dataFolder, CsvExportOptions options);
  ~CsvExport();
  CsvExport(const CsvExport&) = delete;
  CsvExport& operator=(const CsvExport&) = delete;

  // The database file.
  const std::filesystem::path& database() const;

  // The types to export, in order. With a type option, that type, or
  // nothing when no sample has it.
  const std::vector<std::string>& types() const { return types_; }
  // False when a device option names a phone that no batch came from.
  bool deviceKnown() const { return !options_.device || !batches_.empty(); }

  // The samples to read, for progress: with a time range, also those just
  // outside it that have to be read to be told apart.
  std::uint64_t total() const { return total_; }

  // Writes one file per type into `out`, an existing folder that the caller
  // has made sure is empty and outside the data folder. A stop request is
  // looked at before each chunk; the files finished before it stay. With a
  // device option, a type the phone has no sample of gets no file.
  CsvExportResult write(const std::filesystem::path& out, const Progress& progress = {},
                        std::stop_token stop = {});

  // The same in steps, for a caller that runs other work between them:
  // begin(out) once, then step() until it returns false. Each step reads at
  // most one chunk (Reader::kChunkRows rows past where the step before
  // ended, usually one read transaction) and writes it, or completes a file;
  // `progress` gets (done, total) at its end. halt() ends an export between
  // steps as stopped: the file in progress is removed, the finished ones stay.
  // A step resumes after the (start_at, uuid) of the last row written, so the
  // rows sharing that start time are read again and skipped.
  void begin(const std::filesystem::path& out);
  bool step(const Progress& progress = {});
  void halt();
  const CsvExportResult& result() const { return result_; }

 private:
  struct Run;
  // Reads and writes the next chunk of `type`; true once the type is done.
  bool readChunk(const std::string& type);

  std::unique_ptr<Reader> reader_;
  CsvExportOptions options_;
  std::vector<std::string> types_;
  std::unordered_set<std::string> batches_;  // the device option's batch ids
  std::uint64_t total_ = 0;
  std::unique_ptr<Run> run_;  // between begin() and the last step
  CsvExportResult result_;
};

}  // namespace dovra

#include "storage/csv_export.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>

#include "storage/decimal.h"
#include "storage/folders.h"
#include "storage/reader.h"

namespace dovra {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kNameLength = 200;

// Thrown from inside the row callback to end the reading; caught in write().
struct Stopped {};

[[noreturn]] void failFile(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// One CSV file, written to a hidden temporary file that becomes the named
// file only when complete; the destructor removes an uncommitted one.
class CsvFile {
 public:
  CsvFile(const std::filesystem::path& folder, const std::string& name)
      : buffer_(kBufferSize), final_(folder / name) {
    std::string pattern = (folder / ("." + name + ".XXXXXX")).string();
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) failFile("create temporary file", final_, errno);
    temporary_ = pattern;
    file_.reset(::fdopen(fd, "w"));
    if (!file_) {
      ::close(fd);
      failFile("open temporary file", final_, errno);
    }
    std::setvbuf(file_.get(), buffer_.data(), _IOFBF, buffer_.size());
  }
  ~CsvFile() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  void field(std::string_view text, bool null = false) {
    if (!first_) put(",");
    first_ = false;
    if (null) return;
    if (!needsQuotes(text)) return put(text);
    put("\"");
    // Each quote is written twice: once ending a piece, once starting the next.
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t quote = text.find('"', at);
      const std::size_t end = quote == std::string_view::npos ? text.size() : quote + 1;
      put(text.substr(at, end - at));
      if (quote != std::string_view::npos) put("\"");
      at = end;
    }
    put("\"");
  }

  void endRow() {
    put("\r\n");
    first_ = true;
  }

  // Flushes to disk, then renames over the final name. Throws filesystem_error.
  void commit() {
    if (std::fflush(file_.get()) != 0 || std::ferror(file_.get())) failFile("write", final_, errno);
    if (::fsync(::fileno(file_.get())) != 0) failFile("fsync", final_, errno);
    if (std::fclose(file_.release()) != 0) failFile("close", final_, errno);
    if (::rename(temporary_.c_str(), final_.c_str()) != 0) failFile("rename", final_, errno);
    temporary_.clear();
    syncFolder(final_.parent_path());
  }

 private:
  // Empty text is quoted so that it reads back apart from NULL.
  static bool needsQuotes(std::string_view text) {
    for (const char c : text) {
      if (c == ',' || c == '"' || c == '\r' || c == '\n') return true;
    }
    return text.empty();
  }

  // Only this thread writes the file, so the stream's lock is skipped.
  void put(std::string_view text) { ::fwrite_unlocked(text.data(), 1, text.size(), file_.get()); }

  std::vector<char> buffer_;  // outlives file_, which writes through it
  std::unique_ptr<std::FILE, CloseFile> file_;
  std::filesystem::path final_;
  std::filesystem::path temporary_;
  bool first_ = true;
};

// Types are the phone's texts: only harmless characters reach a file name,
// and few enough of them for the temporary name to fit the folder's limit.
std::string fileName(const std::string& type, std::set<std::string>& taken) {
  std::string base;
  for (const char c : std::string_view(type).substr(0, kNameLength)) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '.' || c == '_' || c == '-';
    base += plain ? c : '_';
  }
  if (base.empty() || base[0] == '.') base = "_" + base;
  std::string name = base + ".csv";
  for (int n = 2; !taken.insert(name).second; ++n) name = base + "-" + std::to_string(n) + ".csv";
  return name;
}

void writeCell(CsvFile& csv, const SampleRow& row, int column) {
  switch (row.kind(column)) {
    case SampleRow::Kind::null:
      return csv.field({}, true);
    case SampleRow::Kind::integer:
      return csv.field(std::to_string(row.integer(column)));
    case SampleRow::Kind::real:
      return csv.field(decimalText(row.real(column)));
    case SampleRow::Kind::text:
      return csv.field(row.text(column));
  }
}

StartRange rangeOf(const CsvExportOptions& options) { return {options.since, options.until}; }

}  // namespace

CsvExport::CsvExport(const std::filesystem::path& dataFolder, CsvExportOptions options)
    : reader_(std::make_unique<DataReader>(dataFolder)), options_(std::move(options)) {
  types_ = reader_->sampleTypes();
  if (options_.type) {
    const bool known = std::find(types_.begin(), types_.end(), *options_.type) != types_.end();
    types_ = known ? std::vector<std::string>{*options_.type} : std::vector<std::string>{};
  }
  total_ = reader_->sampleCount(options_.type, rangeOf(options_));
}

CsvExport::~CsvExport() = default;

const std::filesystem::path& CsvExport::database() const { return reader_->file(); }

// The reader takes the rows a chunk at a time, each chunk its own short read
// transaction: the app's commits wait for readers, so one long read would
// make its ingest time out and fail.
CsvExportResult CsvExport::write(const std::filesystem::path& out, const Progress& progress,
                                 std::stop_token stop) {
  CsvExportResult result;
  std::set<std::string> taken;
  std::uint64_t done = 0;
  const auto report = [&] {
    if (progress) progress(done, total_);
  };
  const std::vector<std::string> columns = reader_->sampleColumns();
  try {
    for (const std::string& type : types_) {
      if (stop.stop_requested()) throw Stopped{};
      const std::string name = fileName(type, taken);
      CsvFile csv(out, name);
      for (const std::string& column : columns) csv.field(column);
      csv.endRow();
      std::uint64_t inType = 0;
      const std::uint64_t rows =
          reader_->forEachSample(type, rangeOf(options_), [&](const SampleRow& row) {
            // The reader starts a new chunk every kChunkRows rows.
            if (inType > 0 && inType % DataReader::kChunkRows == 0) {
              report();
              if (stop.stop_requested()) throw Stopped{};
            }
            for (int i = 0; i < row.columns(); ++i) writeCell(csv, row, i);
            csv.endRow();
            ++inType;
            ++done;
          });
      csv.commit();
      result.files.push_back({name, rows});
      result.samples += rows;
      report();
    }
  } catch (const Stopped&) {
    result.stopped = true;
  }
  return result;
}

}  // namespace dovra

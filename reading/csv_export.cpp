#include "reading/csv_export.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>

#include "reading/reader.h"
#include "reading/time_text.h"
#include "storage/decimal.h"
#include "storage/folders.h"

namespace dovra {
namespace {

constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kNameLength = 200;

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
  // Empty text is quoted so that it reads back apart from NULL, and a NUL
  // inside a text is kept as stored, inside quotes.
  static bool needsQuotes(std::string_view text) {
    for (const char c : text) {
      if (c == ',' || c == '"' || c == '\r' || c == '\n' || c == '\0') return true;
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

constexpr std::int64_t kDay = 24 * 3600 * 1000;

// The UTC date of `instant` as "YYYY-MM-DD"; nothing outside years 0-9999,
// whose dates would not sort as text.
std::optional<std::string> dateText(std::int64_t instant) {
  using namespace std::chrono;
  const year_month_day date{floor<days>(sys_time<milliseconds>(milliseconds(instant)))};
  const int year = static_cast<int>(date.year());
  if (year < 0 || year > 9999) return std::nullopt;
  char text[16];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u", year, static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()));
  return text;
}

// The rows to read, by start text, so that the index on (type, start_at)
// still does the work. A start text's date is its local date, which lies
// within a day of the UTC date (offsets stay under 24 hours), so the text
// range is widened by a day either side and each row is then checked
// exactly.
StartRange rangeOf(const CsvExportOptions& options) {
  // Far beyond the years a text can hold, a bound is left off (and the
  // arithmetic stays clear of overflow); the exact check still applies.
  constexpr std::int64_t kFar = 20000LL * 366 * kDay;
  const auto near = [](std::optional<std::int64_t> instant) {
    return instant && *instant > -kFar && *instant < kFar;
  };
  StartRange range;
  if (near(options.since)) range.since = dateText(*options.since - kDay);
  if (near(options.until)) range.until = dateText(*options.until + 2 * kDay);
  return range;
}

bool inRange(const CsvExportOptions& options, std::string_view startAt) {
  if (!options.since && !options.until) return true;
  const auto start = timetext::parse(startAt);
  return start && (!options.since || *start >= *options.since) &&
         (!options.until || *start < *options.until);
}

int columnOf(const std::vector<std::string>& columns, const std::string& name) {
  const auto found = std::find(columns.begin(), columns.end(), name);
  if (found == columns.end()) {
    throw DovraError(DovraError::database, DovraError::Reason::otherDatabase);
  }
  return static_cast<int>(found - columns.begin());
}

// Thrown from inside the row callback once a step has read its chunk.
struct ChunkRead {};

}  // namespace

// Where the export stands between two steps.
struct CsvExport::Run {
  std::filesystem::path out;
  std::set<std::string> taken;  // file names given out
  std::vector<std::string> columns;
  int startAt = 0, uuid = 0, batchId = 0;
  std::size_t type = 0;  // index into types_ of the file being written
  std::unique_ptr<CsvFile> file;
  std::string name;
  std::uint64_t rows = 0;  // written into the file
  // The (start_at, uuid) of the last row read of the file, if any.
  std::optional<std::pair<std::string, std::string>> after;
  std::uint64_t done = 0;  // rows read over all files
};

CsvExport::CsvExport(const std::filesystem::path& dataFolder, CsvExportOptions options)
    : reader_(std::make_unique<Reader>(dataFolder)), options_(std::move(options)) {
  if (options_.device) {
    for (std::string& id : reader_->batchIdsOf(*options_.device)) batches_.insert(std::move(id));
  }
  types_ = deviceKnown() ? reader_->sampleTypes() : std::vector<std::string>{};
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
  begin(out);
  for (;;) {
    if (stop.stop_requested()) {
      halt();
      break;
    }
    if (!step(progress)) break;
  }
  return result_;
}

void CsvExport::begin(const std::filesystem::path& out) {
  result_ = {};
  run_ = std::make_unique<Run>();
  run_->out = out;
  run_->columns = reader_->sampleColumns();
  run_->startAt = columnOf(run_->columns, "start_at");
  run_->uuid = columnOf(run_->columns, "uuid");
  run_->batchId = columnOf(run_->columns, "batch_id");
}

void CsvExport::halt() {
  if (!run_) return;
  run_.reset();  // removes the file in progress
  result_.stopped = true;
}

bool CsvExport::step(const Progress& progress) {
  if (!run_) return false;
  Run& run = *run_;
  if (run.type >= types_.size()) {
    run_.reset();
    return false;
  }
  const std::string& type = types_[run.type];
  if (!run.file) {
    run.name = fileName(type, run.taken);
    run.file = std::make_unique<CsvFile>(run.out, run.name);
    for (const std::string& column : run.columns) run.file->field(column);
    run.file->endRow();
  }
  if (readChunk(type)) {
    // One phone's export leaves out the types it has no samples of: the
    // file goes uncommitted.
    if (!options_.device || run.rows > 0) {
      run.file->commit();
      result_.files.push_back({run.name, run.rows});
      result_.samples += run.rows;
    }
    run.file.reset();
    run.after.reset();
    run.rows = 0;
    ++run.type;
  }
  if (progress) progress(run.done, total_);
  if (run.type < types_.size()) return true;
  run_.reset();
  return false;
}

bool CsvExport::readChunk(const std::string& type) {
  Run& run = *run_;
  StartRange range = rangeOf(options_);
  if (run.after && (!range.since || *range.since < run.after->first)) {
    range.since = run.after->first;
  }
  int read = 0;
  try {
    reader_->forEachSample(type, range, [&](const SampleRow& row) {
      std::pair<std::string_view, std::string_view> key{row.text(run.startAt), row.text(run.uuid)};
      if (run.after && key <= std::pair<std::string_view, std::string_view>(*run.after)) return;
      run.after.emplace(key.first, key.second);
      ++run.done;
      const bool ours = !options_.device || batches_.contains(std::string(row.text(run.batchId)));
      if (ours && inRange(options_, key.first)) {
        for (int i = 0; i < row.columns(); ++i) writeCell(*run.file, row, i);
        run.file->endRow();
        ++run.rows;
      }
      if (++read == Reader::kChunkRows) throw ChunkRead{};
    });
    return true;
  } catch (const ChunkRead&) {
    return false;  // the type goes on in the next step
  }
}

}  // namespace dovra

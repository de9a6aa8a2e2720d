#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <set>
#include <system_error>
#include <vector>

#include "storage/decimal.h"
#include "storage/folders.h"
#include "tools/dovra_data.h"

namespace dovra::data {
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

// One CSV file (RFC 4180: comma separated, CRLF line ends, quoted where
// needed), written to a hidden temporary file that becomes the named file
// only when complete. NULL is written as an empty field, empty text as "".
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

// The reader takes the rows a chunk at a time, each chunk its own short read
// transaction: the app's commits wait for readers, so one long read would
// make its ingest time out and fail.
std::uint64_t exportType(DataReader& reader, const StartRange& range, const std::string& type,
                         CsvFile& csv, Progress& progress) {
  for (const std::string& name : reader.sampleColumns()) csv.field(name);
  csv.endRow();
  return reader.forEachSample(type, range, [&](const SampleRow& row) {
    for (int i = 0; i < row.columns(); ++i) writeCell(csv, row, i);
    csv.endRow();
    progress.advance();
  });
}

int exportFrom(DataReader& reader, const Options& options) {
  const std::filesystem::path& out = options.out.value();
  const StartRange range{options.since, options.until};
  const std::vector<std::string> all =
      options.type ? std::vector<std::string>{*options.type} : reader.sampleTypes();
  const std::uint64_t expected = reader.sampleCount(options.type, range);
  prepareOutput(out, options.data);

  std::set<std::string> taken;
  std::vector<std::pair<std::string, std::uint64_t>> written;
  {
    Progress progress("exporting", expected);
    for (const std::string& type : all) {
      const std::string name = fileName(type, taken);
      CsvFile csv(out, name);
      const std::uint64_t rows = exportType(reader, range, type, csv, progress);
      csv.commit();
      written.emplace_back(name, rows);
    }
  }
  std::uint64_t rows = 0;
  for (const auto& [name, count] : written) {
    std::cout << name << "  " << count << (count == 1 ? " row\n" : " rows\n");
    rows += count;
  }
  std::cout << "exported " << rows << " samples into " << written.size() << " files in "
            << out.string() << "\n";
  return 0;
}

}  // namespace

int exportSamples(const Options& options) {
  DataReader reader = openReader(options.data);
  try {
    return exportFrom(reader, options);
  } catch (const DovraError& error) {
    throw readFailure(error, reader.file());
  }
}

}  // namespace dovra::data

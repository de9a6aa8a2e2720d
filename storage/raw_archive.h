#pragma once

// The names in the raw batch archive (layout::rawArchive) that storage/
// gives and recognises: which batch ids may name a raw file, and the
// start-up clean-up of raw-file writes that a killed process left behind,
// and the one way every reader opens a raw file.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "base/bytes.h"
#include "storage/folders.h"

namespace dovra {

// True for the text form of a UUID: 8-4-4-4-12 hex digits, either case.
// Only such batch ids name raw files, which keeps path separators and dot
// segments out of their names.
bool isBatchId(std::string_view text);

// removeLeftoverWrites (storage/folders.h) for the raw files
// "<batch id>.json", older names included, in every month folder
// "raw/ios-app/YYYY/MM" of the data folder `data`. A year or month entry
// that is a symlink is not entered. Failures are ignored.
void removeLeftoverRawWrites(const std::filesystem::path& data);

// A raw batch file opened for reading. It is opened without blocking and
// without following a symlink in its place, and kept only when the open
// descriptor is a regular file, so that a FIFO, a device or a link that
// someone put where a batch file belongs is refused at once: nothing ever
// waits on it, and what a link points to is never read.
//
// Failures throw std::filesystem::filesystem_error with the open's errno,
// ELOOP for a symlink, and errc::invalid_argument for anything that is not
// a regular file (RawFile::notRegular).
class RawFile {
 public:
  static constexpr std::errc notRegular = std::errc::invalid_argument;

  explicit RawFile(const std::filesystem::path& path);
  RawFile(RawFile&&) noexcept = default;

  const std::filesystem::path& path() const { return path_; }
  // As the descriptor said when it was opened.
  std::uintmax_t size() const { return size_; }
  // Nothing when the file's time is beyond what a system_clock time can
  // hold (past the year 2262, or long before 1970).
  std::optional<std::chrono::system_clock::time_point> modified() const { return modified_; }
  // Everything from the start to the end of the file. Throws filesystem_error.
  Bytes read() const;

 private:
  std::filesystem::path path_;
  Descriptor fd_;
  std::uintmax_t size_ = 0;
  std::optional<std::chrono::system_clock::time_point> modified_;
};

// The name of a raw file below the raw archive, "YYYY/MM/<batch id>.json",
// taken from the last three parts of `stored`; nothing when they do not
// have that form.
std::optional<std::filesystem::path> rawName(const std::filesystem::path& stored);

// The raw file that a batch row names with `stored` (its raw_path), for the
// data folder `data`: at `stored` (taken inside `data` when relative), or,
// when nothing is there, at the same rawName below the raw archive of
// `data`, as after the data folder was moved or restored elsewhere. Throws
// as RawFile does; for a file in neither place, the error of `stored`.
RawFile openStoredRaw(const std::filesystem::path& stored, const std::filesystem::path& data);

}  // namespace dovra

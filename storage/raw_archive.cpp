/*
 * Recognises, opens and cleans up the files of the raw batch archive. RawFile judges the
 * descriptor it opened and takes size and time from that same look. openStoredRaw tries the stored
 * path first and, if nothing is there, the place that rawName derives from its last parts. The
 * clean-up walks the year folders, then their month folders, and leaves the removal to
 * removeLeftoverWrites, with isRawFileName choosing the targets.
 */
#include "storage/raw_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "paths/layout.h"
#include "storage/folders.h"

namespace dovra {
namespace {

// Plain ranges, so neither the locale nor a negative char matters, as they would with
// std::isxdigit.
bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Checks the form, not the range: "13" passes as a month.
bool isDigits(const std::filesystem::path& name, std::size_t count) {
  const std::string text = name.string();
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isRawFileName(std::string_view name) {
  // The extension is tested first, so the name is at least that long and the subtraction cannot
  // wrap around.
  return name.ends_with(layout::kRawExtension) &&
         isBatchId(name.substr(0, name.size() - layout::kRawExtension.size()));
}

// The real folders in `parent` named with `digits` digits; symlinks are left
// out, and an unreadable folder has none.
std::vector<std::filesystem::path> folders(const std::filesystem::path& parent,
                                           std::size_t digits) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  // The error_code forms report instead of throwing; an error midway ends the walk with the
  // folders found until then.
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
       it.increment(error)) {
    // Separate from `error`, so an entry whose status cannot be read is skipped without ending the
    // loop.
    std::error_code statusError;
    if (isDigits(it->path().filename(), digits) &&
        std::filesystem::is_directory(it->symlink_status(statusError))) {
      found.push_back(it->path());
    }
  }
  return found;
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, std::error_code code) {
  throw std::filesystem::filesystem_error(what, path, code);
}

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  fail(what, path, std::error_code(error, std::generic_category()));
}

// The file's time as a system_clock time, whose nanoseconds since 1970 end
// in 2262; nothing beyond that.
std::optional<std::chrono::system_clock::time_point> timeOf(const timespec& at) {
  using namespace std::chrono;
  using Duration = system_clock::duration;
  // One second is held back at each end, so that adding tv_nsec cannot overflow. With nanosecond
  // ticks the largest duration is 9223372036 whole seconds, so `most` is 9223372035.
  constexpr auto most = duration_cast<seconds>(Duration::max()).count() - 1;
  constexpr auto least = duration_cast<seconds>(Duration::min()).count() + 1;
  if (at.tv_sec > most || at.tv_sec < least) return std::nullopt;
  return system_clock::time_point(
      duration_cast<Duration>(seconds(at.tv_sec) + nanoseconds(at.tv_nsec)));
}

// The second code means that a parent in the path is not a folder. Other errors, such as a denied
// permission, do not count as gone, so openStoredRaw does not look elsewhere for them.
bool isGone(const std::filesystem::filesystem_error& error) {
  return error.code() == std::errc::no_such_file_or_directory ||
         error.code() == std::errc::not_a_directory;
}

}  // namespace

RawFile::RawFile(const std::filesystem::path& path)
    : path_(path),
      fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC)) {
  // A throw from this body still closes the descriptor, because fd_ is already a complete member.
  if (fd_.get() < 0) fail("open raw file", path, errno);
  struct stat status {};
  // Asks the descriptor, not the path, which may name another file by now.
  if (::fstat(fd_.get(), &status) != 0) fail("stat raw file", path, errno);
  if (!S_ISREG(status.st_mode)) fail("open raw file", path, std::make_error_code(notRegular));
  size_ = static_cast<std::uintmax_t>(status.st_size);
  modified_ = timeOf(status.st_mtim);
}

Bytes RawFile::read() const {
  Bytes bytes;
  bytes.reserve(static_cast<std::size_t>(size_));
  std::uint8_t buffer[16384];
  // Reads until the end of the file rather than up to size_, so a file that grew since it was
  // opened is read whole. A file of 20000 bytes comes as 16384, then 3616, then 0. pread leaves
  // the descriptor's own position alone, so a second read() starts from the beginning again.
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd_.get(), buffer, sizeof buffer, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read raw file", path_, errno);
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + got);
    at += got;
  }
}

// Works on the text of the path alone and never touches the disk.
std::optional<std::filesystem::path> rawName(const std::filesystem::path& stored) {
  const std::filesystem::path month = stored.parent_path(), year = month.parent_path();
  const std::string name = stored.filename().string();
  if (!isDigits(year.filename(), 4) || !isDigits(month.filename(), 2) || !isRawFileName(name)) {
    return std::nullopt;
  }
  return year.filename() / month.filename() / name;
}

RawFile openStoredRaw(const std::filesystem::path& stored, const std::filesystem::path& data) {
  try {
    return RawFile(stored.is_absolute() ? stored : data / stored);
  } catch (const std::filesystem::filesystem_error& error) {
    const auto name = rawName(stored);
    if (!isGone(error) || !name) throw;
    try {
      return RawFile(layout::rawArchive(data) / *name);
    } catch (const std::filesystem::filesystem_error& moved) {
      // Gone from both places, so the error names the stored path. The bare throw below passes on
      // `moved` instead: there the file exists but could not be opened.
      if (isGone(moved)) throw error;
      throw;
    }
  }
}

bool isBatchId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The hyphens follow groups of 8, 4, 4 and 4 digits, which leaves 12 digits at the end. The
    // version digit of the UUID is not looked at.
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

// The old temporary names carry a batch id, which no file of anyone else's
// in a month folder is likely to mimic, so they are removed here too.
void removeLeftoverRawWrites(const std::filesystem::path& data) {
  // A missing archive gives no years, so there is nothing to do then.
  for (const auto& year : folders(layout::rawArchive(data), 4)) {
    for (const auto& month : folders(year, 2)) removeLeftoverWrites(month, isRawFileName, true);
  }
}

}  // namespace dovra

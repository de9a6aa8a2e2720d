#include "storage/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace dovra {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

bool writeAll(int fd, ByteView bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return true;
}

bool setModified(int fd, std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  const auto since = at.time_since_epoch();
  const auto whole = floor<seconds>(since);
  const timespec times[2] = {
      {0, UTIME_OMIT},
      {static_cast<time_t>(whole.count()), static_cast<long>(nanoseconds(since - whole).count())},
  };
  return ::futimens(fd, times) == 0;
}

// The name of the step that failed, or null; errno then holds the reason.
const char* writeTemporary(Descriptor& fd, ByteView bytes,
                           std::optional<std::chrono::system_clock::time_point> modified) {
  if (!writeAll(fd.get(), bytes)) return "write";
  if (modified && !setModified(fd.get(), *modified)) return "set modification time";
  if (::fsync(fd.get()) != 0) return "fsync";
  if (!fd.close()) return "close";
  return nullptr;
}

// A temporary file is "." + its target's name + kTemporaryMark + the six
// letters or digits that mkostemp picks; before the mark there was only ".".
constexpr std::string_view kTemporaryMark = ".dovra-tmp-";
constexpr std::size_t kRandomLength = 6;

bool isRandomPart(std::string_view text) {
  return text.size() == kRandomLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
         });
}

// The name of the file that `name` is a temporary file of, or nothing.
std::optional<std::string_view> targetOf(std::string_view name, bool olderNames) {
  if (name.size() < 2 + kRandomLength || name.front() != '.') return std::nullopt;
  if (!isRandomPart(name.substr(name.size() - kRandomLength))) return std::nullopt;
  const std::string_view rest = name.substr(1, name.size() - 1 - kRandomLength);
  if (rest.ends_with(kTemporaryMark)) return rest.substr(0, rest.size() - kTemporaryMark.size());
  if (olderNames && rest.ends_with('.')) return rest.substr(0, rest.size() - 1);
  return std::nullopt;
}

// Removes `name` from the open folder `folder` if it is a regular file that
// no write holds. It is opened only once known to be a regular file, so no
// device or FIFO is ever opened, and removed only if it is still the file
// that was checked.
bool removeIfLeftover(int folder, const char* name) {
  struct stat seen {};
  if (::fstatat(folder, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) {
    return false;
  }
  Descriptor fd(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != seen.st_dev ||
      opened.st_ino != seen.st_ino) {
    return false;
  }
  // A write in progress holds its temporary file locked (writeFileDurably).
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
  return ::unlinkat(folder, name, 0) == 0;
}

struct CloseFolder {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

bool Descriptor::close() { return fd_ < 0 || ::close(std::exchange(fd_, -1)) == 0; }

// A rename is only durable once the folder entry itself reaches the disk.
void syncFolder(const std::filesystem::path& folder) {
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) fail("open folder", folder, errno);
  if (::fsync(fd.get()) != 0) fail("fsync folder", folder, errno);
}

Bytes readFile(const std::filesystem::path& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail("open", path, errno);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail("stat", path, errno);
  if (!S_ISREG(info.st_mode)) fail("read", path, EISDIR);
  Bytes bytes;
  std::uint8_t buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("read", path, errno);
    if (got == 0) return bytes;
    bytes.insert(bytes.end(), buffer, buffer + got);
  }
}

void createFoldersDurably(const std::filesystem::path& folder) {
  const std::filesystem::path absolute = std::filesystem::absolute(folder);
  std::vector<std::filesystem::path> missing;
  for (auto at = absolute; !std::filesystem::exists(at); at = at.parent_path()) {
    missing.push_back(at);
    if (at == at.parent_path()) break;
  }
  std::filesystem::create_directories(absolute);
  // Outermost first: each new folder's entry lives in its parent.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) syncFolder(it->parent_path());
}

void writeFileDurably(const std::filesystem::path& path, ByteView bytes,
                      std::optional<std::chrono::system_clock::time_point> modified) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // A leading "." keeps the temporary file from ever looking like a batch file.
  std::string name = (folder / ".").string();
  name += path.filename().string();
  name += kTemporaryMark;
  name += "XXXXXX";
  Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("create temporary file", path, errno);
  // The lock tells removeLeftoverWrites, in this process or another, that
  // the file is in use. It belongs to the open file, so this second
  // descriptor keeps it past the close that writeTemporary checks, until
  // after the rename. Where locks are not supported the write goes on.
  const Descriptor lock(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
  if (lock.get() >= 0) ::flock(lock.get(), LOCK_EX);

  const char* step = writeTemporary(fd, bytes, modified);
  if (step == nullptr && ::rename(name.c_str(), path.c_str()) != 0) step = "rename";
  if (step != nullptr) {
    const int error = errno;
    ::unlink(name.c_str());
    fail(step, path, error);
  }
  syncFolder(folder);
}

bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const auto resolved = [](const std::filesystem::path& at) {
    return std::filesystem::weakly_canonical(std::filesystem::absolute(at));
  };
  const std::filesystem::path inner = resolved(path), outer = resolved(folder);
  return std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end()).first == outer.end();
}

void removeLeftoverWrites(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& isTarget,
                          bool olderNames) {
  const std::unique_ptr<DIR, CloseFolder> dir(::opendir(folder.c_str()));
  if (!dir) return;
  // All names first: removing entries while the folder is read may skip some.
  std::vector<std::string> leftovers;
  while (const dirent* entry = ::readdir(dir.get())) {
    const auto target = targetOf(entry->d_name, olderNames);
    if (target && isTarget(*target)) leftovers.emplace_back(entry->d_name);
  }
  for (const std::string& name : leftovers) removeIfLeftover(::dirfd(dir.get()), name.c_str());
}

void removeLeftoverWritesOf(const std::filesystem::path& file) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = file.filename().string();
  removeLeftoverWrites(folder, [&name](std::string_view target) { return target == name; });
}

}  // namespace dovra

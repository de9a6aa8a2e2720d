/*
 * Holds the recorder's settings, the set of seen files and the writer of records. The settings are
 * read once from two environment variables; if one is missing, the root isn't absolute or the log
 * can't be opened, active() is false and append() returns at once. absolute() and pathOf() turn
 * names and descriptors into full paths, which underRoot() compares with the root. append()
 * numbers a record and hands header, path, target and data to writeAll() as one block.
 */
#include "tests/crash/recorder_log.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <utility>

namespace dovra::crash::recorder {
namespace {

struct Settings {
  int log = -1;
  std::string root;
};

// Read before main; the variables are then removed, so that a program the
// app starts neither records nor truncates the recording.
Settings& settings() {
  static Settings value = [] {
    Settings made;
    const char* log = std::getenv(kLogVariable);
    const char* root = std::getenv(kRootVariable);
    if (log && root && *root == '/') {
      // System calls of our own, past the interposed functions of this library.
      made.log = static_cast<int>(::syscall(
          SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600));
      made.root = root;
      while (made.root.size() > 1 && made.root.back() == '/') made.root.pop_back();
    }
    ::unsetenv(kLogVariable);
    ::unsetenv(kRootVariable);
    return made;
  }();
  return value;
}

[[gnu::constructor]] void start() { settings(); }

std::set<std::pair<dev_t, ino_t>>& files() {
  static std::set<std::pair<dev_t, ino_t>> value;
  return value;
}

std::uint64_t nextSequence = 0;

void writeAll(int fd, const char* bytes, std::size_t size) {
  while (size > 0) {
    const ssize_t written = ::syscall(SYS_write, fd, bytes, size);
    // An interrupted write is tried again, and a short one goes on from where it stopped. On
    // another error the rest of the record is given up.
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace

bool active() { return settings().log >= 0; }

std::mutex& mutex() {
  static std::mutex value;
  return value;
}

std::string absolute(int folder, const char* path) {
  if (path == nullptr) return {};
  std::filesystem::path base;
  if (path[0] != '/') {
    if (folder == AT_FDCWD) {
      char cwd[PATH_MAX];
      if (::getcwd(cwd, sizeof cwd) == nullptr) return {};
      base = cwd;
    } else {
      base = pathOf(folder);
      if (base.empty()) return {};
    }
  }
  // With base /r, "a/../b/" becomes /r/b/ and, after the loop below, /r/b, so a folder has one
  // spelling with or without the final slash. Symbolic links are not followed.
  std::string clean = (base / path).lexically_normal().string();
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
}

std::string pathOf(int fd) {
  char link[64], target[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t size = ::readlink(link, target, sizeof target);
  return size > 0 ? std::string(target, static_cast<std::size_t>(size)) : std::string();
}

bool underRoot(std::string_view path) {
  const std::string& root = settings().root;
  if (!active() || !path.starts_with(root)) return false;
  // The character after the prefix must be a slash: with root /data, /data/x is inside and
  // /database is not.
  return path.size() == root.size() || path[root.size()] == '/';
}

void see(dev_t device, ino_t inode) { files().insert({device, inode}); }

bool seen(dev_t device, ino_t inode) { return files().count({device, inode}) > 0; }

void append(RecordHeader header, std::string_view path, std::string_view target, const void* data,
            std::size_t size) {
  if (!active()) return;
  header.sequence = nextSequence++;
  header.pathSize = static_cast<std::uint32_t>(path.size());
  header.targetSize = static_cast<std::uint32_t>(target.size());
  header.dataSize = size;
  // The header is written as it lies in memory, and readRecording() reads it back the same way, so
  // both sides must be built with one layout.
  std::string record(reinterpret_cast<const char*>(&header), sizeof header);
  record.append(path);
  record.append(target);
  if (size > 0) record.append(static_cast<const char*>(data), size);
  writeAll(settings().log, record.data(), record.size());
}

}  // namespace dovra::crash::recorder

#include "storage/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace dovra {
namespace {

// Owns one file descriptor; closing it explicitly reports the result, since
// a failed close can be the first sign of a lost write.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool close() { return ::close(std::exchange(fd_, -1)) == 0; }

 private:
  int fd_;
};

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

// The name of the step that failed, or null; errno then holds the reason.
const char* writeTemporary(Descriptor& fd, ByteView bytes) {
  if (!writeAll(fd.get(), bytes)) return "write";
  if (::fsync(fd.get()) != 0) return "fsync";
  if (!fd.close()) return "close";
  return nullptr;
}

}  // namespace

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

void writeFileDurably(const std::filesystem::path& path, ByteView bytes) {
  std::filesystem::path folder = path.parent_path();
  if (folder.empty()) folder = ".";
  // A leading "." keeps the temporary file from ever looking like a batch file.
  std::string name = (folder / ".").string();
  name += path.filename().string();
  name += ".XXXXXX";
  Descriptor fd(::mkostemp(name.data(), O_CLOEXEC));
  if (fd.get() < 0) fail("create temporary file", path, errno);

  const char* step = writeTemporary(fd, bytes);
  if (step == nullptr && ::rename(name.c_str(), path.c_str()) != 0) step = "rename";
  if (step != nullptr) {
    const int error = errno;
    ::unlink(name.c_str());
    fail(step, path, error);
  }
  syncFolder(folder);
}

}  // namespace dovra

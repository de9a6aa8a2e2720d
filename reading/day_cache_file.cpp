// Where the day cache may live. Its folder is made owner-only, and any folder
// found there must be the user's own with no one else allowed to write in
// it: that alone keeps others from putting files where SQLite makes its
// "-wal" and "-shm" files. The cache file itself is opened without
// following a symlink and checked on the open descriptor, so that a link
// planted in its place never turns the cache's writes on another file (the
// health database, say), and no mode is ever set through a path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "reading/day_cache_impl.h"
#include "storage/folders.h"

namespace dovra {
namespace {

[[noreturn]] void refuse(const std::filesystem::path& folder, CacheProblem::Why why,
                         int error = 0) {
  throw CacheRefused(
      {folder, why, error != 0 ? fileReason(error) : DovraError::Reason::otherFiles});
}

// Makes the folder, and any missing above it, when it is not there; the
// last with mode 0700 whatever the process's mask.
void makeFolder(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    refuse(folder, CacheProblem::Why::cannotMake, errno);
  }
}

// The folder, open, once it passed the owner and mode checks.
Descriptor openFolder(const std::filesystem::path& folder, uid_t user) {
  makeFolder(folder);
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ELOOP || errno == ENOTDIR) refuse(folder, CacheProblem::Why::notFolder);
    refuse(folder, CacheProblem::Why::cannotMake, errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) refuse(folder, CacheProblem::Why::cannotMake, errno);
  if (!S_ISDIR(status.st_mode)) refuse(folder, CacheProblem::Why::notFolder);
  if (status.st_uid != user) refuse(folder, CacheProblem::Why::notOwn);
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    refuse(folder, CacheProblem::Why::othersMayWrite);
  // A folder of the user's own that others may only read is kept to its
  // owner from now on; failing that, it is safe as it is.
  if ((status.st_mode & 07777) != 0700) (void)::fchmod(fd.get(), 0700);
  return fd;
}

}  // namespace

void prepareCacheFile(const std::filesystem::path& file, uid_t user) {
  const std::filesystem::path folder = file.parent_path();
  const Descriptor dir = openFolder(folder, user);
  const Descriptor fd(::openat(dir.get(), file.filename().c_str(),
                               O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                               0600));
  if (fd.get() < 0) {
    if (errno == ELOOP) refuse(folder, CacheProblem::Why::foreignFile);
    refuse(folder, CacheProblem::Why::unusableFile, errno);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) refuse(folder, CacheProblem::Why::unusableFile, errno);
  // A second name would let the cache's writes reach whatever file it is.
  if (!S_ISREG(status.st_mode) || status.st_uid != user || status.st_nlink != 1) {
    refuse(folder, CacheProblem::Why::foreignFile);
  }
  // SQLite gives its journal files the mode of the database file.
  if ((status.st_mode & 07777) != 0600 && ::fchmod(fd.get(), 0600) != 0) {
    refuse(folder, CacheProblem::Why::unusableFile, errno);
  }
}

}  // namespace dovra

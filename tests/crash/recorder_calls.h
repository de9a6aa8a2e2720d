#pragma once

// The shapes of the interposed calls: each runs the real call and records
// it when it touched the root. Internal to the interposer; see
// recorder_log.h for the lock they take.

#include <fcntl.h>
#include <stdarg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "link/link_format.h"
#include "tests/crash/recorder_log.h"

namespace dovra::crash::recorder {

// Keeps errno as the real call left it, past the recorder's own calls.
class KeepErrno {
 public:
  KeepErrno() : saved_(errno) {}
  ~KeepErrno() { errno = saved_; }

 private:
  int saved_;
};

inline RecordHeader headerOf(Op op, const struct stat& info) {
  RecordHeader header{.op = op, .device = info.st_dev, .inode = info.st_ino};
  if (S_ISDIR(info.st_mode)) header.flags |= kFolder;
  return header;
}

// Whether `fd` is a file or folder under the root seen being opened.
inline bool recorded(int fd, struct stat& info) {
  if (!active() || ::fstat(fd, &info) != 0) return false;
  if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
  std::lock_guard lock(mutex());
  return seen(info.st_dev, info.st_ino);
}

template <class Call>
int opening(int folder, const char* path, int flags, Call call) {
  if (!active()) return call();
  const std::string where = absolute(folder, path);
  if (!underRoot(where)) return call();
  std::lock_guard lock(mutex());
  struct stat before {};
  const bool existed = ::fstatat(AT_FDCWD, where.c_str(), &before, 0) == 0;
  const int fd = call();
  if (fd < 0) return fd;
  KeepErrno keep;
  struct stat after {};
  if (::fstat(fd, &after) != 0) return fd;
  see(after.st_dev, after.st_ino);
  RecordHeader header = headerOf(Op::open, after);
  if (!existed) header.flags |= kCreated;
  if (existed && (flags & O_TRUNC) && S_ISREG(after.st_mode)) header.flags |= kTruncated;
  append(header, where);
  return fd;
}

// mkstemp and its kin: glibc opens the file itself, past open().
template <class Call>
int makingTemporary(char* pattern, Call call) {
  if (!active() || !underRoot(absolute(AT_FDCWD, pattern))) return call();
  std::lock_guard lock(mutex());
  const int fd = call();
  if (fd < 0) return fd;
  KeepErrno keep;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fd;
  see(info.st_dev, info.st_ino);
  RecordHeader header = headerOf(Op::open, info);
  header.flags |= kCreated;
  append(header, absolute(AT_FDCWD, pattern));
  return fd;
}

// The frame an acknowledgement goes out in: its length, then the tag.
inline bool isReply(const std::string& bytes) {
  if (bytes.size() != format::kReplySize) return false;
  const unsigned char length[format::kFrameHeaderSize] = {0, 0, 0, format::kAckSize};
  return std::memcmp(bytes.data(), length, sizeof length) == 0;
}

// Whether a send of `size` bytes on `fd` may be an acknowledgement. Asked
// before the send: once it is out, another thread may close the socket.
inline bool mayBeReply(int fd, std::size_t size) {
  if (!active() || size != format::kReplySize) return false;
  KeepErrno keep;
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISSOCK(info.st_mode);
}

inline void noteReply(const std::string& bytes, ssize_t sent) {
  if (sent != static_cast<ssize_t>(format::kReplySize) || !isReply(bytes)) return;
  std::lock_guard lock(mutex());
  append({.op = Op::reply}, {}, {}, bytes.data(), bytes.size());
}

inline std::string gather(const struct iovec* parts, int count) {
  std::string bytes;
  for (int i = 0; i < count; ++i)
    bytes.append(static_cast<const char*>(parts[i].iov_base), parts[i].iov_len);
  return bytes;
}

inline std::size_t total(const struct iovec* parts, int count) {
  std::size_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].iov_len;
  return size;
}

// A write of `size` bytes at `offset`, or at the file position for -1.
// `bytes` gives what was written, once the call says how much.
template <class Call, class Bytes>
ssize_t writing(int fd, off_t offset, std::size_t size, Call call, Bytes bytes) {
  struct stat info {};
  if (!recorded(fd, info)) {
    const bool reply = mayBeReply(fd, size);
    const ssize_t written = call();
    if (reply && written > 0) noteReply(bytes(written), written);
    return written;
  }
  std::lock_guard lock(mutex());
  if (offset < 0) {
    // An appending descriptor writes at the end, whatever its position.
    offset = (::fcntl(fd, F_GETFL) & O_APPEND) && ::fstat(fd, &info) == 0
                 ? info.st_size
                 : ::lseek(fd, 0, SEEK_CUR);
  }
  const ssize_t written = call();
  if (written <= 0) return written;
  KeepErrno keep;
  RecordHeader header = headerOf(Op::write, info);
  header.offset = offset;
  const std::string data = bytes(written);
  append(header, pathOf(fd), {}, data.data(), data.size());
  return written;
}

template <class Call>
int syncing(int fd, Op op, Call call) {
  struct stat info {};
  if (!recorded(fd, info)) return call();
  std::lock_guard lock(mutex());
  const int result = call();
  if (result == 0) append(headerOf(op, info), pathOf(fd));
  return result;
}

// A change of size: ftruncate (`always`), or fallocate when it grew the
// file.
template <class Call>
int resizing(int fd, bool always, Call call) {
  struct stat info {};
  if (!recorded(fd, info)) return call();
  std::lock_guard lock(mutex());
  const off_t before = ::fstat(fd, &info) == 0 ? info.st_size : -1;
  const int result = call();
  if (result != 0) return result;
  KeepErrno keep;
  if (::fstat(fd, &info) == 0 && (always || info.st_size != before)) {
    RecordHeader header = headerOf(Op::truncate, info);
    header.offset = info.st_size;
    append(header, pathOf(fd));
  }
  return result;
}

// An operation on names only: rename, unlink, mkdir and the like.
template <class Call>
int naming(Op op, const std::string& path, const std::string& target, Call call) {
  if (!underRoot(path) && !underRoot(target)) return call();
  std::lock_guard lock(mutex());
  const int result = call();
  if (result != 0) return result;
  KeepErrno keep;
  RecordHeader header{.op = op};
  struct stat info {};
  if ((op == Op::mkdir || op == Op::link) &&
      ::lstat(op == Op::mkdir ? path.c_str() : target.c_str(), &info) == 0) {
    if (op == Op::mkdir) see(info.st_dev, info.st_ino);
    header = headerOf(op, info);
  }
  append(header, path, target);
  return result;
}

inline mode_t modeOf(int flags, va_list& rest) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
}

}  // namespace dovra::crash::recorder

#define NEXT(name) static auto* const real = next<decltype(::name)>(#name)

// The interposer's writes, syncs, size changes, name changes and sends;
// recorder.cpp has the opens.

#undef _FORTIFY_SOURCE

#include "tests/crash/recorder_calls.h"

using namespace dovra::crash;
using namespace dovra::crash::recorder;

namespace {

std::string bytesOf(const void* data, ssize_t size) {
  return std::string(static_cast<const char*>(data), static_cast<std::size_t>(size));
}

// The first `size` bytes that `parts` hold.
std::string prefixOf(const struct iovec* parts, int count, ssize_t size) {
  // Joins the parts, then cuts at what was written: two parts of 4 bytes with a result of 5 give
  // the first part and one byte of the second.
  return gather(parts, count).substr(0, static_cast<std::size_t>(size));
}

}  // namespace

extern "C" {

// The -1 makes writing() work out the offset before the real call, which moves the file position.
// If the descriptor is no seen file, the call may instead be recorded as a reply, since sockets
// can be written to with write() too.
ssize_t write(int fd, const void* data, size_t size) {
  // `real` is a static pointer found with dlsym() once, so the lambda needs no capture for it.
  // Calling write() by name here would come back into this function.
  NEXT(write);
  return writing(
      fd, -1, size, [&] { return real(fd, data, size); },
      [&](ssize_t n) { return bytesOf(data, n); });
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  NEXT(pwrite);
  // An explicit offset goes into the record as given, and the file position isn't asked for. A
  // negative one looks like the -1 marker, but the real call fails on it and nothing is recorded.
  return writing(
      fd, offset, size, [&] { return real(fd, data, size, offset); },
      [&](ssize_t n) { return bytesOf(data, n); });
}

ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset) {
  NEXT(pwrite64);
  return writing(
      fd, offset, size, [&] { return real(fd, data, size, offset); },
      [&](ssize_t n) { return bytesOf(data, n); });
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  NEXT(writev);
  return writing(
      fd, -1, total(parts, count), [&] { return real(fd, parts, count); },
      [&](ssize_t n) { return prefixOf(parts, count, n); });
}

ssize_t pwritev(int fd, const struct iovec* parts, int count, off_t offset) {
  NEXT(pwritev);
  return writing(
      fd, offset, total(parts, count), [&] { return real(fd, parts, count, offset); },
      [&](ssize_t n) { return prefixOf(parts, count, n); });
}

ssize_t pwritev64(int fd, const struct iovec* parts, int count, off64_t offset) {
  NEXT(pwritev64);
  return writing(
      fd, offset, total(parts, count), [&] { return real(fd, parts, count, offset); },
      [&](ssize_t n) { return prefixOf(parts, count, n); });
}

ssize_t send(int fd, const void* data, size_t size, int flags) {
  NEXT(send);
  const bool reply = mayBeReply(fd, size);
  const ssize_t sent = real(fd, data, size, flags);
  // noteReply() drops a partial send, so only a frame that went out whole in one call and starts
  // with the acknowledgement's length counts. The lock is taken there, after the real send, not
  // around it.
  if (reply && sent > 0) noteReply(bytesOf(data, sent), sent);
  return sent;
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to,
               socklen_t length) {
  NEXT(sendto);
  const bool reply = mayBeReply(fd, size);
  const ssize_t sent = real(fd, data, size, flags, to, length);
  if (reply && sent > 0) noteReply(bytesOf(data, sent), sent);
  return sent;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
  NEXT(sendmsg);
  const int parts = static_cast<int>(message->msg_iovlen);
  const bool reply = mayBeReply(fd, total(message->msg_iov, parts));
  const ssize_t sent = real(fd, message, flags);
  if (reply && sent > 0) noteReply(prefixOf(message->msg_iov, parts, sent), sent);
  return sent;
}

int fsync(int fd) {
  NEXT(fsync);
  // A failed sync leaves no record, since it gives no promise that the data reached the disk.
  return syncing(fd, Op::fsync, [&] { return real(fd); });
}

int fdatasync(int fd) {
  NEXT(fdatasync);
  return syncing(fd, Op::fdatasync, [&] { return real(fd); });
}

void sync() {
  NEXT(sync);
  std::lock_guard lock(mutex());
  real();
  // sync() returns nothing and names no file, so there is no result or root to check. While the
  // recorder is inactive, append() returns without writing.
  append({.op = Op::syncAll}, {});
}

int syncfs(int fd) {
  NEXT(syncfs);
  std::lock_guard lock(mutex());
  const int result = real(fd);
  if (result == 0) append({.op = Op::syncAll}, {});
  return result;
}

int ftruncate(int fd, off_t size) {
  NEXT(ftruncate);
  return resizing(fd, true, [&] { return real(fd, size); });
}

int ftruncate64(int fd, off64_t size) {
  NEXT(ftruncate64);
  return resizing(fd, true, [&] { return real(fd, size); });
}

int fallocate(int fd, int mode, off_t offset, off_t size) {
  NEXT(fallocate);
  // `false` records only a changed size: growing from 4096 to 8192 gives a truncate record with
  // offset 8192, while reserving room inside the present size gives none.
  return resizing(fd, false, [&] { return real(fd, mode, offset, size); });
}

int fallocate64(int fd, int mode, off64_t offset, off64_t size) {
  NEXT(fallocate64);
  return resizing(fd, false, [&] { return real(fd, mode, offset, size); });
}

int posix_fallocate(int fd, off_t offset, off_t size) {
  NEXT(posix_fallocate);
  // posix_fallocate() returns the error number instead of setting errno; resizing() takes nonzero
  // as failure and hands it back unchanged.
  return resizing(fd, false, [&] { return real(fd, offset, size); });
}

int posix_fallocate64(int fd, off64_t offset, off64_t size) {
  NEXT(posix_fallocate64);
  return resizing(fd, false, [&] { return real(fd, offset, size); });
}

// truncate by name: recorded as a change of the file's size.
int truncate(const char* path, off_t size) {
  NEXT(truncate);
  const std::string where = absolute(AT_FDCWD, path);
  if (!underRoot(where)) return real(path, size);
  std::lock_guard lock(mutex());
  const int result = real(path, size);
  if (result != 0) return result;
  KeepErrno keep;
  struct stat info {};
  // The header needs the device and inode, as the translator looks up the object of a size change
  // by them and not by its name.
  if (::stat(where.c_str(), &info) != 0) return result;
  RecordHeader header = headerOf(Op::truncate, info);
  header.offset = size;
  append(header, where);
  return result;
}

int rename(const char* from, const char* to) {
  NEXT(rename);
  return naming(Op::rename, absolute(AT_FDCWD, from), absolute(AT_FDCWD, to),
                [&] { return real(from, to); });
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
  NEXT(renameat);
  return naming(Op::rename, absolute(fromFolder, from), absolute(toFolder, to),
                [&] { return real(fromFolder, from, toFolder, to); });
}

// RENAME_NOREPLACE only makes the call fail when the target exists, and naming() records successes
// only, so it can count as a plain rename. Another flag bit gives an unmodelled record, on which
// the translator throws.
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
  NEXT(renameat2);
  // The exchanging and whiteout forms would need a model of their own.
  const Op op = flags & ~static_cast<unsigned>(RENAME_NOREPLACE) ? Op::unmodelled : Op::rename;
  return naming(op, absolute(fromFolder, from), absolute(toFolder, to),
                [&] { return real(fromFolder, from, toFolder, to, flags); });
}

int unlink(const char* path) {
  NEXT(unlink);
  return naming(Op::unlink, absolute(AT_FDCWD, path), {}, [&] { return real(path); });
}

int unlinkat(int folder, const char* path, int flags) {
  NEXT(unlinkat);
  const Op op = flags & AT_REMOVEDIR ? Op::rmdir : Op::unlink;
  return naming(op, absolute(folder, path), {}, [&] { return real(folder, path, flags); });
}

int rmdir(const char* path) {
  NEXT(rmdir);
  return naming(Op::rmdir, absolute(AT_FDCWD, path), {}, [&] { return real(path); });
}

int mkdir(const char* path, mode_t mode) {
  NEXT(mkdir);
  // naming() looks the new folder up after the call and marks it as seen, so that later syncs of a
  // descriptor for it are recorded.
  return naming(Op::mkdir, absolute(AT_FDCWD, path), {}, [&] { return real(path, mode); });
}

int mkdirat(int folder, const char* path, mode_t mode) {
  NEXT(mkdirat);
  return naming(Op::mkdir, absolute(folder, path), {}, [&] { return real(folder, path, mode); });
}

int link(const char* from, const char* to) {
  NEXT(link);
  return naming(Op::link, absolute(AT_FDCWD, from), absolute(AT_FDCWD, to),
                [&] { return real(from, to); });
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
  NEXT(linkat);
  return naming(Op::link, absolute(fromFolder, from), absolute(toFolder, to),
                [&] { return real(fromFolder, from, toFolder, to, flags); });
}

}  // extern "C"

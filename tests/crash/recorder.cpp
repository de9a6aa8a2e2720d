// The interposer: loaded into the app with LD_PRELOAD, it records, in order,
// every operation under the root folder that can change what is on disk,
// and each acknowledgement frame the app sends. It never changes what an
// operation does: each call goes on to the C library's function with the
// same arguments, and its result and errno come back unchanged.
//
// Operations under the root run one at a time while recording (the lock is
// held across the real call), so the order of the records is the order in
// which the file system saw them, over all threads.

#undef _FORTIFY_SOURCE

#include <stdio.h>
#include <stdlib.h>

#include "tests/crash/recorder_calls.h"

using namespace dovra::crash;
using namespace dovra::crash::recorder;

extern "C" {

int open(const char* path, int flags, ...) {
  NEXT(open);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return opening(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

int open64(const char* path, int flags, ...) {
  NEXT(open64);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return opening(AT_FDCWD, path, flags, [&] { return real(path, flags, mode); });
}

int openat(int folder, const char* path, int flags, ...) {
  NEXT(openat);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return opening(folder, path, flags, [&] { return real(folder, path, flags, mode); });
}

int openat64(int folder, const char* path, int flags, ...) {
  NEXT(openat64);
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = modeOf(flags, rest);
  va_end(rest);
  return opening(folder, path, flags, [&] { return real(folder, path, flags, mode); });
}

// The checked forms that _FORTIFY_SOURCE builds of other libraries call.
int __open_2(const char* path, int flags) {
  NEXT(__open_2);
  return opening(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}
int __open64_2(const char* path, int flags) {
  NEXT(__open64_2);
  return opening(AT_FDCWD, path, flags, [&] { return real(path, flags); });
}
int __openat_2(int folder, const char* path, int flags) {
  NEXT(__openat_2);
  return opening(folder, path, flags, [&] { return real(folder, path, flags); });
}
int __openat64_2(int folder, const char* path, int flags) {
  NEXT(__openat64_2);
  return opening(folder, path, flags, [&] { return real(folder, path, flags); });
}

int creat(const char* path, mode_t mode) {
  NEXT(creat);
  return opening(AT_FDCWD, path, O_CREAT | O_TRUNC, [&] { return real(path, mode); });
}
int creat64(const char* path, mode_t mode) {
  NEXT(creat64);
  return opening(AT_FDCWD, path, O_CREAT | O_TRUNC, [&] { return real(path, mode); });
}

int mkstemp(char* pattern) {
  NEXT(mkstemp);
  return makingTemporary(pattern, [&] { return real(pattern); });
}
int mkstemp64(char* pattern) {
  NEXT(mkstemp64);
  return makingTemporary(pattern, [&] { return real(pattern); });
}
int mkostemp(char* pattern, int flags) {
  NEXT(mkostemp);
  return makingTemporary(pattern, [&] { return real(pattern, flags); });
}
int mkostemp64(char* pattern, int flags) {
  NEXT(mkostemp64);
  return makingTemporary(pattern, [&] { return real(pattern, flags); });
}
int mkstemps(char* pattern, int suffix) {
  NEXT(mkstemps);
  return makingTemporary(pattern, [&] { return real(pattern, suffix); });
}
int mkostemps(char* pattern, int suffix, int flags) {
  NEXT(mkostemps);
  return makingTemporary(pattern, [&] { return real(pattern, suffix, flags); });
}

// stdio writes through glibc's own calls, which nothing here sees; a stream
// opened for writing under the root is recorded so the explorer refuses
// the recording instead of missing its writes.
static void noteStream(const char* path, const char* mode) {
  const std::string where = absolute(AT_FDCWD, path);
  if (!underRoot(where) || std::strpbrk(mode, "wa+") == nullptr) return;
  std::lock_guard lock(mutex());
  append({.op = Op::unmodelled}, where);
}
FILE* fopen(const char* path, const char* mode) {
  NEXT(fopen);
  noteStream(path, mode);
  return real(path, mode);
}
FILE* fopen64(const char* path, const char* mode) {
  NEXT(fopen64);
  noteStream(path, mode);
  return real(path, mode);
}
FILE* freopen(const char* path, const char* mode, FILE* stream) {
  NEXT(freopen);
  if (path) noteStream(path, mode);
  return real(path, mode, stream);
}

}  // extern "C"

#pragma once

// The interposer's own state: its settings, the recording it appends to,
// the files under the root it has seen, and the next function of each name
// (the C library's). Internal to the interposer.
//
// Threading: every member that reads or changes the recording or the set
// of seen files runs with mutex() held; the caller holds it across the
// real operation too, so that the order of records is the order of the
// operations. Nothing here throws or sets errno for the caller.

#include <dlfcn.h>
#include <sys/types.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "tests/crash/recording_format.h"

namespace dovra::crash::recorder {

// False when the settings were missing: then nothing is recorded.
bool active();

// The one lock over the recording and the seen files.
std::mutex& mutex();

// `path` made absolute against `folder` (a descriptor, or AT_FDCWD for the
// working folder) and cleaned of "." and "..", without touching the file.
std::string absolute(int folder, const char* path);

// Where descriptor `fd` points, as /proc/self/fd says; empty when unknown.
std::string pathOf(int fd);

bool underRoot(std::string_view path);

// Files and folders under the root, by device and inode. Call with mutex().
void see(dev_t device, ino_t inode);
bool seen(dev_t device, ino_t inode);

// Appends one record, numbering it. Call with mutex() held.
void append(RecordHeader header, std::string_view path, std::string_view target = {},
            const void* data = nullptr, std::size_t size = 0);

// The next definition of `name` after this library's, resolved once.
template <class Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

}  // namespace dovra::crash::recorder

#pragma once

// How Dovra writes its files durably, and reads them back. Where they go is
// paths/layout.h.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "storage/error.h"

namespace dovra {

// Owns one file descriptor (none when negative) and closes it when it goes.
// close() reports the result, since a failed close can be the first sign of
// a lost write.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() { close(); }
  Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Descriptor& operator=(Descriptor&&) = delete;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool close();

 private:
  int fd_;
};

// Creates `folder` and every missing folder above it, like
// std::filesystem::create_directories, and flushes the entry of each folder
// it creates to disk, so that what is later written inside survives a power
// cut. An existing folder is success. Throws std::filesystem::filesystem_error.
void createFoldersDurably(const std::filesystem::path& folder);

// Flushes the entries of `folder` to disk, so that a rename into it or a
// file created in it survives a power cut. Throws filesystem_error.
void syncFolder(const std::filesystem::path& folder);

// The whole content of the regular file at `path`. Throws filesystem_error
// when it cannot be read or is not a regular file (a folder, say).
Bytes readFile(const std::filesystem::path& path);

// Writes `bytes` to `path` so that a reader sees either the old file or the
// complete new one, and so that the new one survives a power cut once this
// returns: a temporary file in the same folder, fsync, rename over `path`,
// fsync of the folder. With `modified`, the file gets that modification
// time before it is synced, so the time is as durable as the bytes. The
// temporary file is removed on failure; only a process killed midway
// leaves it, and removeLeftoverWrites finds it by its name: "." + the file
// name + ".dovra-tmp-" + six letters or digits. Throws
// std::filesystem::filesystem_error.
void writeFileDurably(const std::filesystem::path& path, ByteView bytes,
                      std::optional<std::chrono::system_clock::time_point> modified = {});

// Removes from `folder` what writeFileDurably leaves behind when its process
// is killed midway: the temporary files of the files in `folder` whose names
// `isTarget` accepts, and with `olderNames` also those of the versions
// before ".dovra-tmp-" ("." + file name + "." + six letters or digits;
// only where no other file can be named so). Only regular files go: never
// a folder, never a symlink or what it points to, never a file that a
// write in progress (of any process) still holds, nothing below `folder`.
// Failures are ignored, since a leftover that stays only takes room.
void removeLeftoverWrites(const std::filesystem::path& folder,
                          const std::function<bool(std::string_view name)>& isTarget,
                          bool olderNames = false);

// removeLeftoverWrites for the writes of the one file `file`, in its folder.
void removeLeftoverWritesOf(const std::filesystem::path& file);

// True when `path` is `folder` or lies anywhere below it, both taken as
// absolute paths with their symlinks, "." and ".." resolved as far as they
// exist, so that no spelling of a path inside `folder` passes for one
// outside. Throws std::filesystem::filesystem_error.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder);

// Runs `work`, which uses the functions above, and throws a filesystem_error
// it raises as DovraError(files, fileReason(errno)) instead.
template <class Work>
void withFileReasons(Work&& work) {
  try {
    work();
  } catch (const std::filesystem::filesystem_error& error) {
    throw DovraError(DovraError::files, fileReason(error.code().value()));
  }
}

}  // namespace dovra

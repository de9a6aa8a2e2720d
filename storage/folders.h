#pragma once

// How Dovra writes its files durably, and reads them back. Where they go is
// link/data_folder.h.

#include <filesystem>

#include "link/bytes.h"
#include "storage/error.h"

namespace dovra {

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
// fsync of the folder. The temporary file is removed on failure. Throws
// std::filesystem::filesystem_error.
void writeFileDurably(const std::filesystem::path& path, ByteView bytes);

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

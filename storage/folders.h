#pragma once

// Where Dovra keeps its files, and how they are written durably.

#include <filesystem>

#include "link/bytes.h"

namespace dovra {

// The current user's home folder: $HOME when set and not empty, otherwise
// the account database's entry. Throws std::runtime_error when neither knows.
std::filesystem::path home();

// The data folder: the home folder joined with "PelloranData". Computed once,
// on first use; the same for the whole run of the process.
const std::filesystem::path& root();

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

}  // namespace dovra

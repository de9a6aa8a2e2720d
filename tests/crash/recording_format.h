#pragma once

// The recording the interposer writes and the explorer reads: one record
// per operation that can change what is on disk, in the order the
// operations ran. A record is a fixed header, then `pathSize` bytes of path,
// `targetSize` bytes of a second path (a rename's target) and `dataSize`
// bytes of data (what a write wrote, the reply that left). Numbers are in
// the recording machine's byte order; the recording never leaves it.

#include <cstdint>

namespace dovra::crash {

enum class Op : std::uint32_t {
  open = 1,    // a file or folder opened under the root; flags say how
  mkdir,       // a folder made
  write,       // `dataSize` bytes at `offset`
  truncate,    // the file's size set to `offset`
  rename,      // path to target
  unlink,      // a file's name removed
  rmdir,       // a folder removed
  fsync,       // of a file or folder
  fdatasync,   // of a file
  syncAll,     // sync() or syncfs(): everything so far is durable
  link,        // a second name (target) for the file at path
  reply,       // the acknowledgement frame left on a socket
  unmodelled,  // an operation the model does not cover (a stdio stream opened to
               // write, whose writes glibc makes past the interposer; an exchanging
               // rename): the explorer refuses such a recording
};

// Flags of an open.
inline constexpr std::uint32_t kCreated = 1;    // the name did not exist before
inline constexpr std::uint32_t kTruncated = 2;  // O_TRUNC cut an existing file to 0
inline constexpr std::uint32_t kFolder = 4;     // the open names a folder

struct RecordHeader {
  std::uint64_t sequence = 0;  // global order over all threads, from 0
  Op op = Op::open;
  std::uint32_t flags = 0;
  // The file the operation touched, as fstat/lstat saw it; 0 when the
  // operation is by name only (rename, unlink).
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t offset = 0;
  std::uint64_t dataSize = 0;
  std::uint32_t pathSize = 0;
  std::uint32_t targetSize = 0;
};

// The interposer's settings, from its environment: where the recording
// goes, and the folder whose operations it records (absolute, no trailing
// slash). Without both it records nothing.
inline constexpr const char* kLogVariable = "DOVRA_CRASH_LOG";
inline constexpr const char* kRootVariable = "DOVRA_CRASH_ROOT";

}  // namespace dovra::crash

#pragma once

#include <cstddef>
#include <exception>
#include <functional>

namespace dovra {

// The system's own failures: a kind, which says what failed, and a reason,
// which says why. No message or library code is attached: callers turn a
// failure into a fixed text of their own, or print describe(reason()).
// Two errors compare equal, and hash alike, when their kinds are equal.
class DovraError : public std::exception {
 public:
  enum Kind {
    invalid,   // the batch itself: the same bytes are always refused
    database,  // the data folder's SQLite database
    files,     // a file or folder of the data folder
    key,       // the pairing key's text
  };

  enum class Reason {
    notJson,           // not the JSON of a batch
    wrongSchema,       // a schema tag other than health-sync/v1
    badBatchId,        // a batch id that is not a UUID
    conflictingBytes,  // a batch id already stored with other bytes
    locked,            // another connection held the lock past the busy timeout
    diskFull,          // no space left, or over quota
    notWritable,       // a folder or file that may not be written
    damaged,           // a database file that is not a sound database
    interruptedWrite,  // a crashed writer's journal that only a writer can undo
    otherDatabase,     // any other database failure
    otherFiles,        // any other file-system failure
    unusableKey,       // key text that is not a usable key
  };

  DovraError(Kind kind, Reason reason) noexcept : kind_(kind), reason_(reason) {}

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr Reason reason() const noexcept { return reason_; }
  // describe(reason()).
  const char* what() const noexcept override;

  friend bool operator==(const DovraError& a, const DovraError& b) noexcept {
    return a.kind_ == b.kind_;
  }

 private:
  Kind kind_;
  Reason reason_;
};

// A short fixed English text for `reason`, such as "the disk is full", for
// tools to print. Never a library's message.
const char* describe(DovraError::Reason reason) noexcept;

// The reason for a failed system call that set errno to `error`: no space,
// no permission or a read-only file system, or otherFiles for anything else.
DovraError::Reason fileReason(int error) noexcept;

}  // namespace dovra

template <>
struct std::hash<dovra::DovraError> {
  std::size_t operator()(const dovra::DovraError& error) const noexcept {
    return std::hash<int>{}(error.kind());
  }
};

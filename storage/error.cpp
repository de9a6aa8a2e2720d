/*
 * Turns a failure's reason into fixed text, and an errno value into a reason. what() looks its
 * text up through describe() at each call, and describe() returns string literals, so nothing is
 * allocated and the pointer stays valid after the error object is gone.
 */
#include "storage/error.h"

#include <cerrno>

namespace dovra {

const char* DovraError::what() const noexcept { return describe(reason_); }

const char* describe(DovraError::Reason reason) noexcept {
  using Reason = DovraError::Reason;
  switch (reason) {
    case Reason::notJson:
      return "not the JSON of a batch";
    case Reason::wrongSchema:
      return "a batch of another schema";
    case Reason::badBatchId:
      return "a batch id that is not a UUID";
    case Reason::conflictingBytes:
      return "a batch id stored before with other bytes";
    case Reason::locked:
      return "the database stayed locked past the busy timeout";
    case Reason::diskFull:
      return "the disk is full";
    case Reason::notWritable:
      return "the folder may not be written";
    case Reason::damaged:
      return "the database file is damaged";
    case Reason::interruptedWrite:
      return "the database holds a write cut short by a crash";
    case Reason::otherDatabase:
      return "the database failed";
    case Reason::otherFiles:
      return "the file system failed";
    case Reason::unusableKey:
      return "the key text is not a usable key";
  }
  // Reached only by a value outside the enumerators; with no default above, compilers can warn
  // when a new reason lacks its text.
  return "unknown failure";
}

// Takes the errno value as an argument, so save it before another call can overwrite it.
DovraError::Reason fileReason(int error) noexcept {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return DovraError::Reason::diskFull;
    case EACCES:
    case EPERM:
    case EROFS:
      return DovraError::Reason::notWritable;
    default:
      return DovraError::Reason::otherFiles;
  }
}

}  // namespace dovra

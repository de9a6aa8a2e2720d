#pragma once

// Why there is no day cache (reading/day_cache.h): the folder it would live
// in, and what is wrong with it, for the data window to say.
//
// Threading: plain values.

#include <filesystem>
#include <utility>

#include "storage/error.h"

namespace dovra {

struct CacheProblem {
  enum class Why {
    cannotMake,      // the folder cannot be made or opened; `reason` says why
    notFolder,       // something else is in its place, a symlink included
    notOwn,          // the folder belongs to another user
    othersMayWrite,  // its mode lets other users write in it
    foreignFile,     // the cache file is a link, not a regular file, or another user's
    unusableFile,    // the cache file cannot be opened or made, even anew; `reason` says why
  };

  std::filesystem::path folder;
  Why why = Why::cannotMake;
  DovraError::Reason reason = DovraError::Reason::otherFiles;
};

// What DayCache throws when its folder cannot hold a cache: a DovraError of
// kind files that carries the problem.
class CacheRefused : public DovraError {
 public:
  explicit CacheRefused(CacheProblem problem)
      : DovraError(files, problem.reason), problem_(std::move(problem)) {}

  const CacheProblem& problem() const noexcept { return problem_; }

 private:
  CacheProblem problem_;
};

}  // namespace dovra

#pragma once

// The persistence model the explorer follows (README.md states it in
// words): what a power cut at a point of the recording may leave on disk.
//
//   - fsync or fdatasync of a file makes its earlier writes and size
//     changes durable; nothing else (not its name).
//   - fsync of a folder makes the earlier changes of its entries durable:
//     files and folders made in it, renames into and out of it, removals.
//     A rename between two folders needs both synced.
//   - sync()/syncfs() makes everything earlier durable.
//   - Anything not yet durable may be lost, independently of everything
//     else: a write whole, in part (any of its 512-byte sectors) or not at
//     all, the file's growth apart from its bytes (the end then reads as
//     zeros), a size change, a name change. Name changes that survive are
//     applied in their order; one whose folder or source did not survive
//     is lost with it.
//
// Threading: one thread; fork() gives each worker its own copy.

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/crash/recording.h"

namespace dovra::crash {

// What a crash did to one step that was not durable.
struct Fate {
  enum How : std::uint8_t {
    lost,
    whole,
    torn,    // a write: some of its sectors, picked by `seed`
    prefix,  // a write: its first sectors, as many as `seed` says
  };
  How how = lost;
  bool grown = false;  // a write past the end: the new size survived
  std::uint32_t seed = 0;
};

// A state left on disk, by path relative to the root: a folder, or a
// file's bytes.
struct Entry {
  bool folder = false;
  const std::string* bytes = nullptr;  // the model's, or `own`
  std::string own;
};
using CrashState = std::map<std::string, Entry>;

class Model {
 public:
  // `dropped` lists steps (syncs) to treat as never having happened.
  Model(std::vector<Step> steps, const std::set<std::size_t>& dropped);

  const std::vector<Step>& steps() const { return steps_; }

  // Whether step `step` is durable for a crash before step `point`.
  bool durable(std::size_t step, std::size_t point) const { return durableAt_[step] < point; }

  // The writes, size changes and name changes before `point` that are not
  // durable there: the ones a crash state picks fates for.
  std::vector<std::size_t> unsynced(std::size_t point) const;

  // The state for a crash before step `point`, with `fates` for the
  // unsynced steps (those without one are lost). Points must not decrease
  // from one call to the next; entries point into the model until the next
  // call.
  CrashState state(std::size_t point, const std::map<std::size_t, Fate>& fates);

 private:
  void advance(std::size_t point);
  static void apply(std::string& bytes, const Step& step, const Fate& fate, std::uint64_t& size);

  std::vector<Step> steps_;
  std::vector<std::size_t> durableAt_;  // the sync that makes each step durable
  // Files' bytes as of their last sync before the cursor, and the writes
  // and size changes since.
  std::map<ObjectId, std::string> synced_;
  std::map<ObjectId, std::vector<std::size_t>> pending_;
  std::size_t cursor_ = 0;
};

}  // namespace dovra::crash

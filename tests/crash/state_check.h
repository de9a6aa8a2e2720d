#pragma once

// Laying a crash state out in a folder, and checking it as a restarted
// Dovra would find it.
//
// Failures: layOut throws std::runtime_error when the folder cannot be
// written; check never throws: what does not hold is in its findings.

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/crash/persistence.h"

namespace dovra::crash {

// One batch of the recorded run, in the order it was sent.
struct SentBatch {
  std::string id;
  std::string bytes;   // the JSON
  std::string sha256;  // of the bytes, in hex, as the batch row holds it
  std::size_t samples = 0, deletions = 0;
};

// Writes `state` below `root`, which must exist and be empty.
void layOut(const CrashState& state, const std::filesystem::path& root);

// What the crash point promises: the first `acknowledged` batches were
// acknowledged before it, and the first `sent` (at least as many) had
// reached the app; none after them may be stored.
struct Promise {
  std::size_t acknowledged = 0;
  std::size_t sent = 0;
};

struct Findings {
  std::size_t stored = 0;               // batch rows found
  std::size_t unacknowledged = 0;       // of them, stored but not yet acknowledged
  bool journalLeft = false;             // a journal was there (SQLite rolls back a hot one)
  std::vector<std::string> violations;  // empty when all holds
};

// Opens the database under the home folder `home` for writing (so that
// SQLite rolls back a journal left behind), runs PRAGMA integrity_check,
// and checks every batch row against `batches` and `promise`: each whole,
// with its samples and tombstones, its raw file byte for byte what was sent
// and its digest right; every acknowledged batch there; no rows of a batch
// without its row. Raw paths recorded under `recordedHome` are read below
// `home` instead.
Findings check(const std::filesystem::path& home, const std::string& recordedHome,
               const std::vector<SentBatch>& batches, const Promise& promise);

}  // namespace dovra::crash

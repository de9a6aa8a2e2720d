#pragma once

// The batches the crash run sends, and the check of a data folder against
// what was sent and acknowledged.
//
// Every batch is a pure function of (seed, index): its bytes can be made
// again at any time, so nothing sent has to be kept in memory. Sample and
// tombstone uuids start with the batch id, so no later batch replaces them
// and every row can be traced to the batch that wrote it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace dovra::faults {

// The JSON bytes of batch `index`: between 300 and 2700 samples and 4
// deletions, all with uuids that begin with its batch id.
std::string batchBytes(std::uint64_t seed, std::uint64_t index);
std::string batchId(std::uint64_t seed, std::uint64_t index);
std::size_t sampleCount(std::uint64_t index);
inline constexpr std::size_t kDeletions = 4;

// What the sender has learnt so far, by batch index.
struct Sent {
  std::set<std::uint64_t> attempted;
  std::set<std::uint64_t> acknowledged;
};

struct Findings {
  bool integrityOk = false;
  std::size_t stored = 0;  // batch rows
  // Allowed: killed between the commit and the reply. The phone sends
  // these again and gets its acknowledgement then.
  std::set<std::uint64_t> storedUnacknowledged;
  std::vector<std::string> violations;  // empty when all holds
};

// Batch index to the size of its raw file, for batches whose raw file has
// already been compared byte for byte.
using Compared = std::map<std::uint64_t, std::uintmax_t>;

// Checks the database and raw files under `data` (the data folder), and
// that no temporary file of a raw-file write is left in the archive. Raw
// files of batches not in `compared` are compared byte for byte and added
// to it; the others only by size, unless `compareAll`. Opens the database
// only for reading; Dovra may be running but must be idle.
Findings check(const std::filesystem::path& data, std::uint64_t seed, const Sent& sent,
               Compared& compared, bool compareAll);

}  // namespace dovra::faults

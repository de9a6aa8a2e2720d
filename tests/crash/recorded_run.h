#pragma once

// Running the built app under the interposer while batches arrive, and
// starting it again on a crash state. Both use port 8788 and give the app a
// home folder and a runtime folder of its own and no display.
//
// Failures: throw std::runtime_error (the app did not start, a batch was
// not acknowledged, the port is taken).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/crash/recording.h"
#include "tests/crash/state_check.h"

namespace dovra::crash {

// The batches a run sends: mostly small, every seventh (from the fourth)
// as large as one frame carries. Sample and tombstone uuids begin with the
// batch id, so every row can be traced to its batch.
std::vector<SentBatch> plannedBatches(std::size_t count);

struct RunOptions {
  std::filesystem::path app, recorder;
  std::filesystem::path work;  // an empty folder; the run keeps everything here
  std::size_t batches = 20;
  // With a path, the app runs under strace, which writes its trace there.
  std::optional<std::filesystem::path> trace;
};

struct RecordedRun {
  std::string home;  // the root of the recording: the app's home folder
  std::vector<SentBatch> batches;
  std::vector<Record> records;
};

// Starts the app with the interposer, waits until it acknowledges a probe,
// sends the batches one after another (each must be acknowledged), stops
// it and reads the recording back. The recording is `work`/recording.
RecordedRun recordRun(const RunOptions& options);

// Starts the app on the home folder `home` (a laid-out crash state), sends
// `batch` and stops it. True when the batch was acknowledged.
bool restartAndSend(const std::filesystem::path& app, const std::filesystem::path& home,
                    const SentBatch& batch);

}  // namespace dovra::crash

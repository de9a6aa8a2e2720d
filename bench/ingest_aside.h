#pragma once

// A batch stored through Storage::ingest on a thread of its own while
// something else reads the same data folder, to show that readers never
// hold the receiver's commit off past its busy timeout.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "bench/generated_batch.h"
#include "bench/year_batches.h"
#include "link/records.h"
#include "link/timestamp.h"
#include "storage/storage.h"

namespace dovra::bench {

// Starts at construction: waits `delay`, then ingests one new batch of 30
// heart-rate samples, one a minute up to `samplesEnd`, into `folder`. The
// outcome is read after join().
class IngestAside {
 public:
  IngestAside(const std::filesystem::path& folder, std::chrono::milliseconds delay,
              std::chrono::system_clock::time_point samplesEnd)
      : storage_(folder),
        bytes_(encode(newBatch(samplesEnd))),
        thread_([this, delay] { run(delay); }) {}
  IngestAside(const IngestAside&) = delete;
  IngestAside& operator=(const IngestAside&) = delete;

  void join() { thread_.join(); }

  // "stored in 12.3 ms" or "FAILED after 3001.2 ms: <reason>".
  std::string outcome() const {
    char text[64];
    std::snprintf(text, sizeof text, "%s %.1f ms", failure_.empty() ? "stored in" : "FAILED after",
                  took_);
    return failure_.empty() ? text : text + (": " + failure_);
  }

 private:
  static SyncBatch newBatch(std::chrono::system_clock::time_point end) {
    std::mt19937_64 random(std::random_device{}());
    SyncBatch batch{.batchId = uuid(random), .device = kPhone.device};
    batch.sentAt = ISO8601::string(std::chrono::system_clock::now());
    for (int i = 0; i < 30; ++i) {
      const auto at = end - std::chrono::minutes(30 - i);
      batch.samples.push_back({.uuid = uuid(random),
                               .type = kHeartRate.type,
                               .startAt = ISO8601::string(at),
                               .endAt = ISO8601::string(at),
                               .value = 60.0 + i,
                               .unit = kHeartRate.unit});
    }
    return batch;
  }

  void run(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
    const auto start = std::chrono::steady_clock::now();
    try {
      if (storage_.ingest(bytes_).status != IngestOutcome::stored) failure_ = "not stored";
    } catch (const std::exception& error) {
      failure_ = error.what();
    }
    took_ =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }

  Storage storage_;  // opened on the caller's thread, then used on thread_ only
  Bytes bytes_;
  std::string failure_;
  double took_ = 0;
  std::thread thread_;
};

}  // namespace dovra::bench

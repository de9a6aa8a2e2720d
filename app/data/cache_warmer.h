#pragma once

// The day cache made ready before the data window asks for it: a while
// after the start, when the cache has no first build yet or is far behind
// the database, it is built (or brought up to date) in the background on the
// read side's executor, so that a first opening of 数据 shows its charts at
// once. Apart from an export still running, this is the one read that runs
// while the data window is closed.
//
// The work runs in slices of its own DataView's refresh, handed back to the
// main thread in between so that what was posted meanwhile runs first. With
// nothing else waiting one slice runs to the end; it makes way (after the
// chunk it is on: the refresh stops only between chunks):
// - for other reads of the read side (an export's steps), counted in
//   `waiting`, once it has run kSlice;
// - for a batch being stored (ReceiverOptions::storing): the slice ends
//   after the chunk it is on, and every kPause the warmer looks again
//   until no batch is being stored (a batch stored wholly within one
//   chunk goes unseen);
// - for the data window (hold()): while the window is shown its own refresh
//   brings the cache up to date, with its progress bar, and the warmer lets
//   go of its DataView; once the window is closed it looks again, and goes
//   on only if the cache is still far behind.
// When it is over it lets go of its DataView on the read thread, so that
// SQLite's caches are freed, and hands the freed memory back to the system.
// After that it reads nothing: the window brings the cache up to date when
// it opens, as it always does.
//
// Threading: construct, hold() and destroy on the main thread; finished()
// is emitted there. Destruction ends the slice that is running after its
// chunk and waits only for that.

#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/data/data_worker.h"
#include "base/executor.h"
#include "base/queue.h"

namespace dovra {

struct CacheWarmerOptions {
  // How long after the start the cache is looked at: long enough for the
  // start itself and a phone's first sync to be over.
  std::chrono::milliseconds delay = std::chrono::seconds(30);
  // A cache with a first build is brought up to date only when more stored
  // batches than this wait for it. On a year of one phone's data the
  // window takes about 50 ms to apply a batch of its usual size (its raw
  // file re-read, its samples looked up, the days they are on recomputed),
  // so twenty are about a second of progress bar; fewer are left to the
  // window. A phone that syncs all day sends more than a hundred a day.
  std::int64_t farBehind = 20;
  // Runs on the read side's executor after each chunk of the refresh; a
  // seam for the tests.
  std::function<void()> chunkDone;
  // The samples a first build reads per transaction; fewer in the tests.
  int scanRows = DayCache::kScanRows;
};

class CacheWarmer : public QObject {
  Q_OBJECT

 public:
  // The longest a slice runs while other reads wait, and the wait before a
  // slice that a batch being stored held back tries again.
  static constexpr std::chrono::milliseconds kSlice{500};
  static constexpr std::chrono::milliseconds kPause{250};

  // Looks at the cache of `dataFolder` kept in `cacheFolder` once
  // `options.delay` has passed. `storing` counts the batches being stored
  // (null: none ever is); `waiting` the read side's tasks posted and not
  // yet begun, the warmer's own among them (null: a count of its own).
  // `reads`, the read side's executor, must outlive the warmer.
  CacheWarmer(Executor& reads, std::filesystem::path dataFolder, std::filesystem::path cacheFolder,
              std::shared_ptr<std::atomic<int>> storing, ReadsWaiting waiting,
              CacheWarmerOptions options = {}, QObject* parent = nullptr);
  // The slice that is running stops after its chunk (the cache stays
  // valid, just behind) and is waited for; nothing else is.
  ~CacheWarmer() override;
  CacheWarmer(const CacheWarmer&) = delete;
  CacheWarmer& operator=(const CacheWarmer&) = delete;

  // The data window is shown (true) or closed (false).
  void hold(bool held);

  // The work is over and nothing more is read.
  bool over() const { return state_ == State::over; }

 Q_SIGNALS:
  // The work is over: `built` when this brought the cache up to date;
  // false when it needed nothing (current or nearly, or a window brought
  // it up to date), when no cache can be kept, or when reading failed
  // (the window says why when it opens).
  void finished(bool built);

 private:
  // What a slice ended with.
  enum class Slice { sliced, storing, held, built, notNeeded, failed };
  enum class State { waiting, running, held, over };
  struct Shared;

  // Posts the next slice.
  void next();
  void sliceEnded(Slice slice);
  static Slice slice(Shared& shared);

  State state_ = State::waiting;
  QTimer timer_;  // the start's delay, then each pause
  std::shared_ptr<Shared> shared_;
  // Last, so that it goes first: no slice runs once the members go.
  std::unique_ptr<Queue> queue_;
};

}  // namespace dovra

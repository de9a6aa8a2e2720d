#pragma once

// Where the data window's queries run: one at a time, in order, on a queue
// of the read side's executor (never the receiver's), against one DataView
// that the first query opens. A long question runs in steps, each posted
// again behind whatever was asked meanwhile, so other questions and the
// export's steps interleave with it.
// Each answer is handed back on the main thread, and only while the object
// that asked still exists, so a window closed mid-query is never touched.
//
// Threading: construct, ask and destroy on the main thread. Questions run on
// the worker's queue; answers and failures run on the main thread.

#include <QObject>
#include <QString>
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "base/executor.h"
#include "base/queue.h"
#include "reading/data_view.h"

namespace dovra {

// How many tasks of the read side's queues are posted and not yet begun,
// shared by the queues that count in it; a long step makes way only when
// another one waits.
using ReadsWaiting = std::shared_ptr<std::atomic<int>>;

class DataWorker {
 public:
  // What a question returns: the work left for the main thread.
  using Answer = std::function<void()>;
  using Failed = std::function<void(const QString& why)>;

  // A step of a long question: nothing while there is more to do (the step
  // is posted again), else what is left for the main thread.
  using Step = std::function<std::optional<Answer>(DataView&)>;

  // Opens nothing yet. `executor`, the read side's, must outlive the worker.
  // `waiting` counts the worker's tasks in with others'. `scanRows`: as
  // DataView's.
  DataWorker(Executor& executor, std::filesystem::path dataFolder,
             std::filesystem::path cacheFolder, ReadsWaiting waiting,
             int scanRows = DayCache::kScanRows);
  // Raises stopping() (a cache build in progress ends early), then closes
  // the queue: questions not yet begun are dropped, and the one running is
  // waited for.
  ~DataWorker();
  DataWorker(const DataWorker&) = delete;
  DataWorker& operator=(const DataWorker&) = delete;

  // Runs `question` on the queue; what it returns runs on the main thread
  // if `asker` still exists then. A DovraError thrown by the question (or by
  // opening the data view) reaches `failed` instead, as Dovra's own words.
  void ask(QObject* asker, std::function<Answer(DataView&)> question, Failed failed);

  // Typed form: `answer` gets what `question` found.
  template <class Result>
  void ask(QObject* asker, std::function<Result(DataView&)> question,
           std::function<void(Result)> answer, Failed failed) {
    ask(
        asker,
        [question = std::move(question), answer = std::move(answer)](DataView& view) -> Answer {
          auto result = std::make_shared<Result>(question(view));
          return [answer, result] { answer(std::move(*result)); };
        },
        std::move(failed));
  }

  // Runs `step` on the queue until it gives an answer, each run posted
  // behind what was asked before it; then as ask().
  void askInSteps(QObject* asker, Step step, Failed failed);

  // True once the worker is being destroyed; long questions poll it.
  bool stopping() const { return stopping_.load(); }

 private:
  struct Place;
  struct Job;
  static void run(std::shared_ptr<Job> job);
  // Read by the running question only: the queue is closed, and that
  // question waited for, before the worker's members go.
  std::atomic<bool> stopping_{false};
  std::shared_ptr<Place> place_;  // touched only on the queue
  ReadsWaiting waiting_;
  std::unique_ptr<Queue> queue_;
};

}  // namespace dovra

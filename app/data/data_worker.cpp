#include "app/data/data_worker.h"

#include <optional>

#include "app/state/main_thread.h"
#include "app/state/texts.h"
#include "storage/error.h"

namespace dovra {

// The data view and where it is, kept apart from the worker so that the
// queue's tasks never reach back into an object on the main thread.
struct DataWorker::Place {
  std::filesystem::path data, cache;
  int scanRows;
  std::unique_ptr<DataView> view;

  DataView& open() {
    if (!view) view = std::make_unique<DataView>(data, cache, scanRows);
    return *view;
  }
};

DataWorker::DataWorker(Executor& executor, std::filesystem::path dataFolder,
                       std::filesystem::path cacheFolder, ReadsWaiting waiting, int scanRows)
    : place_(std::make_shared<Place>(
          Place{std::move(dataFolder), std::move(cacheFolder), scanRows, {}})),
      waiting_(std::move(waiting)),
      queue_(std::make_unique<Queue>(executor, "data window")) {}

DataWorker::~DataWorker() {
  stopping_.store(true);
  queue_.reset();
}

// One question being answered, step by step.
struct DataWorker::Job {
  std::shared_ptr<Place> place;
  Queue* queue;  // closed, its running task waited for, before it goes
  ReadsWaiting waiting;
  std::function<void(std::function<void()>)> toMain;
  Step step;
  Failed failed;
};

void DataWorker::ask(QObject* asker, std::function<Answer(DataView&)> question, Failed failed) {
  askInSteps(
      asker,
      [question = std::move(question)](DataView& view) -> std::optional<Answer> {
        return question(view);
      },
      std::move(failed));
}

void DataWorker::askInSteps(QObject* asker, Step step, Failed failed) {
  run(std::make_shared<Job>(
      Job{place_, queue_.get(), waiting_, courier(asker), std::move(step), std::move(failed)}));
}

// Posted again from its own task, the next step goes behind everything
// posted meanwhile; a closed queue takes it no more.
void DataWorker::run(std::shared_ptr<Job> job) {
  Queue* queue = job->queue;
  ++*job->waiting;
  queue->post([job = std::move(job)]() mutable {
    --*job->waiting;
    std::optional<Answer> answer;
    std::optional<QString> why;
    try {
      answer = job->step(job->place->open());
    } catch (const DovraError& error) {
      why = reasonText(error.reason());
    } catch (const std::exception&) {
      why = reasonText(DovraError::Reason::otherDatabase);
    }
    if (!answer && !why) return run(std::move(job));
    job->toMain([answer = std::move(answer), why = std::move(why), failed = job->failed] {
      if (why) {
        failed(*why);
      } else if (*answer) {
        (*answer)();
      }
    });
  });
}

}  // namespace dovra

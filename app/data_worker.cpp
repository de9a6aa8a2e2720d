#include "app/data_worker.h"

#include <optional>

#include "app/alert_texts.h"
#include "app/main_thread.h"
#include "storage/error.h"

namespace dovra {

// The data view and where it is, kept apart from the worker so that the
// queue's tasks never reach back into an object on the main thread.
struct DataWorker::Place {
  std::filesystem::path data, cache;
  std::unique_ptr<DataView> view;

  DataView& open() {
    if (!view) view = std::make_unique<DataView>(data, cache);
    return *view;
  }
};

DataWorker::DataWorker(Executor& executor, std::filesystem::path dataFolder,
                       std::filesystem::path cacheFolder)
    : stopping_(std::make_shared<std::atomic<bool>>(false)),
      place_(std::make_shared<Place>(Place{std::move(dataFolder), std::move(cacheFolder), {}})),
      queue_(std::make_unique<Queue>(executor, "data window")) {}

DataWorker::~DataWorker() {
  stopping_->store(true);
  queue_.reset();
}

std::function<void(std::function<void()>)> DataWorker::courier(QObject* asker) {
  auto guard = std::make_shared<QPointer<QObject>>(asker);
  return [guard](std::function<void()> task) {
    postToMain([guard, task = std::move(task)] {
      if (*guard) task();
    });
  };
}

void DataWorker::ask(QObject* asker, std::function<Answer(DataView&)> question, Failed failed) {
  // Read only on the main thread, where the asker lives and dies.
  auto guard = std::make_shared<QPointer<QObject>>(asker);
  queue_->post([place = place_, guard, question = std::move(question),
                failed = std::move(failed)]() mutable {
    Answer answer;
    std::optional<QString> why;
    try {
      answer = question(place->open());
    } catch (const DovraError& error) {
      why = reasonText(error.reason());
    } catch (const std::exception&) {
      why = reasonText(DovraError::Reason::otherDatabase);
    }
    postToMain([guard, answer = std::move(answer), why = std::move(why), failed] {
      if (!*guard) return;
      if (why) {
        failed(*why);
      } else if (answer) {
        answer();
      }
    });
  });
}

}  // namespace dovra

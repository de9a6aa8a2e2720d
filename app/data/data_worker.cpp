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
  std::unique_ptr<DataView> view;

  DataView& open() {
    if (!view) view = std::make_unique<DataView>(data, cache);
    return *view;
  }
};

DataWorker::DataWorker(Executor& executor, std::filesystem::path dataFolder,
                       std::filesystem::path cacheFolder)
    : place_(std::make_shared<Place>(Place{std::move(dataFolder), std::move(cacheFolder), {}})),
      queue_(std::make_unique<Queue>(executor, "data window")) {}

DataWorker::~DataWorker() {
  stopping_.store(true);
  queue_.reset();
}

void DataWorker::ask(QObject* asker, std::function<Answer(DataView&)> question, Failed failed) {
  queue_->post([place = place_, toMain = courier(asker), question = std::move(question),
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
    toMain([answer = std::move(answer), why = std::move(why), failed] {
      if (why) {
        failed(*why);
      } else if (answer) {
        answer();
      }
    });
  });
}

}  // namespace dovra

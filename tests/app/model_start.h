#pragma once

// Waiting for a model's start, which ends on a later turn of the main
// thread, and holding that start up at will.

#include <condition_variable>
#include <memory>
#include <mutex>

#include "app/state/model.h"
#include "app/state/texts.h"
#include "paths/layout.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"

namespace dovra::test {

// Runs the main thread's event loop until `model`'s start has ended: its
// receiver came, or the start failed. True when it ended in time.
inline bool startEnded(const Model& model) {
  return processUntil([&] {
    return model.receiver() != nullptr || model.status() == QString::fromUtf8(kStartFailed);
  });
}

// A model whose files are below `home` and whose receiver listens on a port
// of the system's choosing, once its start has ended (checked by the caller
// through startEnded when it matters).
inline std::unique_ptr<Model> runningModel(const std::filesystem::path& home) {
  ReceiverOptions options = Model::receiverDefaults();
  options.port = 0;
  auto model = std::make_unique<Model>(
      pool(), ModelPaths{layout::keyFile(home), layout::dataFolder(home)}, options);
  startEnded(*model);
  return model;
}

// A storage open that waits on the receiver's queue until released, to hold
// a model at its start; released on destruction. Should nobody release it
// within the patience it goes on by itself and says so, as it would when
// the thread meant to release it waited on the open instead.
class HeldOpen {
 public:
  HeldOpen() = default;
  ~HeldOpen() { release(); }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;

  // The seam for ReceiverOptions::openStorage.
  ReceiverOptions::OpenStorage opener() const {
    return [state = state_](const std::filesystem::path& directory, Storage::Clock clock) {
      {
        std::unique_lock lock(state->mutex);
        state->entered = true;
        if (!state->changed.wait_for(lock, kPatience, [&] { return state->released; })) {
          state->gaveUp = true;
        }
      }
      return std::make_unique<Storage>(directory, std::move(clock));
    };
  }

  void release() {
    const std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }

  // The open began, and is waiting or went on.
  bool entered() const {
    const std::lock_guard lock(state_->mutex);
    return state_->entered;
  }
  // The open went on without being released.
  bool gaveUp() const {
    const std::lock_guard lock(state_->mutex);
    return state_->gaveUp;
  }

 private:
  // Shared with the open, which may outlive the test's own object.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;
    bool released = false;
    bool gaveUp = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace dovra::test

#include "app/data/cache_warmer.h"

#include <exception>
#include <optional>

#include "app/state/main_thread.h"
#include "base/heap.h"
#include "reading/data_view.h"

namespace dovra {

namespace {

// A slice counted in the read side's waiting tasks until it begins, or
// until a closing queue drops it unrun.
class Waiting {
 public:
  explicit Waiting(ReadsWaiting count) : count_(std::move(count)) { ++*count_; }
  ~Waiting() { begin(); }
  Waiting(const Waiting&) = delete;
  Waiting& operator=(const Waiting&) = delete;

  void begin() {
    if (count_) --*count_;
    count_.reset();
  }

 private:
  ReadsWaiting count_;
};

}  // namespace

// What the slices share with the main thread: the view is touched only on
// the queue, the flags from either side.
struct CacheWarmer::Shared {
  std::filesystem::path data, cache;
  std::int64_t farBehind = 0;
  int scanRows = DayCache::kScanRows;
  std::function<void()> chunkDone;
  std::shared_ptr<std::atomic<int>> storing;
  ReadsWaiting waiting;
  std::atomic<bool> stopping{false};
  std::atomic<bool> held{false};
  std::unique_ptr<DataView> view;

  bool storingNow() const { return storing && storing->load() > 0; }

  // Lets go of the view and of the memory it held, on the queue.
  void drop() {
    if (!view) return;
    view.reset();
    heap::releaseFreed();
  }
};

CacheWarmer::CacheWarmer(Executor& reads, std::filesystem::path dataFolder,
                         std::filesystem::path cacheFolder,
                         std::shared_ptr<std::atomic<int>> storing, ReadsWaiting waiting,
                         CacheWarmerOptions options, QObject* parent)
    : QObject(parent),
      shared_(std::make_shared<Shared>()),
      queue_(std::make_unique<Queue>(reads, "day cache warmer")) {
  shared_->data = std::move(dataFolder);
  shared_->cache = std::move(cacheFolder);
  shared_->farBehind = options.farBehind;
  shared_->scanRows = options.scanRows;
  shared_->chunkDone = std::move(options.chunkDone);
  shared_->storing = std::move(storing);
  shared_->waiting = waiting ? std::move(waiting) : std::make_shared<std::atomic<int>>(0);
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &CacheWarmer::next);
  timer_.start(options.delay);
}

// The view goes on the read thread even now: the last task holds it, and a
// closed queue releases what its dropped tasks hold on a pool thread.
CacheWarmer::~CacheWarmer() {
  shared_->stopping.store(true);
  queue_->post([shared = std::move(shared_)] { shared->drop(); });
  queue_.reset();
}

void CacheWarmer::hold(bool held) {
  shared_->held.store(held);
  if (!held && state_ == State::held) next();
}

void CacheWarmer::next() {
  state_ = State::running;
  auto waiting = std::make_shared<Waiting>(shared_->waiting);
  queue_->post([shared = shared_, waiting = std::move(waiting), toMain = courier(this), this] {
    waiting->begin();
    const Slice ended = slice(*shared);
    toMain([this, ended] { sliceEnded(ended); });
  });
}

void CacheWarmer::sliceEnded(Slice slice) {
  switch (slice) {
    case Slice::sliced:
      return next();
    case Slice::storing:
      timer_.start(kPause);
      return;
    case Slice::held:
      // A window closed meanwhile finds no slice to wake.
      if (!shared_->held.load()) return next();
      state_ = State::held;
      return;
    case Slice::built:
    case Slice::notNeeded:
    case Slice::failed:
      state_ = State::over;
      Q_EMIT finished(slice == Slice::built);
      return;
  }
}

// On the queue. The view is opened, and how far behind the cache is looked
// at, at the first slice and again after each hold.
CacheWarmer::Slice CacheWarmer::slice(Shared& shared) {
  if (shared.stopping.load()) return Slice::failed;
  if (shared.held.load()) {
    shared.drop();
    return Slice::held;
  }
  if (shared.storingNow()) return Slice::storing;
  try {
    if (!shared.view) {
      shared.view = std::make_unique<DataView>(shared.data, shared.cache, shared.scanRows);
      const std::optional<std::int64_t> behind = shared.view->cacheBehind();
      const bool needed =
          behind && *behind > 0 && (!shared.view->cacheReady() || *behind > shared.farBehind);
      if (!needed) {
        shared.drop();
        return Slice::notNeeded;
      }
    }
    const auto began = std::chrono::steady_clock::now();
    bool ended = false;
    const bool current = shared.view->refresh([&](std::int64_t, std::int64_t) {
      if (shared.chunkDone) shared.chunkDone();
      ended = shared.stopping.load() || shared.held.load() || shared.storingNow() ||
              (*shared.waiting > 0 && std::chrono::steady_clock::now() - began >= kSlice);
      return !ended;
    });
    if (!current && ended) return shared.storingNow() ? Slice::storing : Slice::sliced;
    shared.drop();
    return current ? Slice::built : Slice::failed;
  } catch (const std::exception&) {
    // The window tells what went wrong when it opens.
    shared.drop();
    return Slice::failed;
  }
}

}  // namespace dovra

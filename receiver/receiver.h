#pragma once

// The desktop's listening endpoint: a TCP listener, the storage of the data
// folder, the link key in force, and one serial queue ("dovra.receiver") on
// which all of its work runs. It admits a connection only from the home
// network (home_network.h), and only while fewer than the limit are open.
// It keeps a diary of what became of every connection (diary.h), in memory
// only, and the key in force before the last rotate(), never written
// anywhere, to tell a phone still on the old pairing code from noise.
//
// Ownership: made shared by open() or make(); the handlers it installs on the listener
// and on connections hold it weakly; a frame being handled holds it strongly
// until that handling ends.
// Threading: `key_`, `previousKey_`, `active_`, `storage_` and the diary are
// touched only on the queue (open() opens the storage in the queue's first
// task, make() before any task runs).
// `report`, `received` and `diary` are set before start() and afterwards
// only called, always on the queue; they must not wait for the caller's
// thread. Nothing here waits on the queue but active(), which tests use.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/queue.h"
#include "link/crypto.h"
#include "link/key_text.h"
#include "link/transport.h"
#include "receiver/connection_diary.h"
#include "receiver/diary.h"
#include "receiver/port_owner.h"
#include "receiver/status.h"
#include "storage/storage.h"

namespace dovra {

// The seams tests use; the product takes the defaults.
struct ReceiverOptions {
  using Peer = std::function<std::optional<IpAddress>(const transport::Connection&)>;
  using OpenStorage = std::function<std::unique_ptr<Storage>(const std::filesystem::path& directory,
                                                             Storage::Clock clock)>;
  using PortOwner = std::function<std::optional<std::uint32_t>(std::uint16_t port)>;

  std::uint16_t port = DovraLink::port;
  // An admitted connection is cancelled this long after admission.
  std::chrono::steady_clock::duration deadline = std::chrono::milliseconds(35000);
  // A new connection is refused while this many are open.
  std::int64_t connectionLimit = 12;
  // A listener that cannot bind, or fails later, is made again this long
  // after, for as long as the receiver lives.
  std::chrono::steady_clock::duration listenRetry = std::chrono::seconds(5);
  // The uid of the socket that holds the port when the listener cannot bind.
  // Runs on the queue.
  PortOwner portOwner = dovra::portOwner;
  // The receipt time of each batch, and the time of each diary entry.
  Storage::Clock clock = [] { return std::chrono::system_clock::now(); };
  // Where a new connection comes from, asked before it is admitted; no
  // value when that cannot be told. Runs on the queue.
  Peer peer = [](const transport::Connection& connection) { return connection.peer(); };
  // Opens the storage of the data folder, throwing what Storage's
  // constructor throws. Runs on the queue for open(), on the caller's thread
  // for make().
  OpenStorage openStorage = [](const std::filesystem::path& directory, Storage::Clock clock) {
    return std::make_unique<Storage>(directory, std::move(clock));
  };
  // How many batches are being stored now: raised on the queue before a
  // batch goes into the storage and lowered once it is in (or refused), so
  // that work in the background elsewhere can make way meanwhile. Any
  // thread may read it; copies of the options share it; null counts nothing.
  std::shared_ptr<std::atomic<int>> storing = std::make_shared<std::atomic<int>>(0);
};

class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  using Report = std::function<void(ReceiverState state)>;
  using Received = std::function<void(const ReceiverCounts& counts)>;
  using Holder = std::function<void(std::optional<std::uint32_t> uid)>;
  // The opened receiver with the storage's last receipt (nothing when there
  // is none or it cannot be read), or a null receiver when the storage could
  // not be opened.
  using Opened = std::function<void(std::shared_ptr<Receiver> receiver,
                                    std::optional<std::chrono::system_clock::time_point> last)>;

  // Creates the listener and opens the storage on `directory` on the
  // receiver's own queue, then calls `opened` there; binds nothing and never
  // waits. When the storage cannot be opened, nothing of it stays open and
  // the receiver is gone before `opened` is called. The queue runs on
  // `executor`, which must outlive the receiver.
  static void open(Executor& executor, const std::filesystem::path& directory, const LinkKey& key,
                   ReceiverOptions options, Opened opened);
  // The same, with the storage opened on the calling thread: for tests and
  // benchmarks. Throws what opening the storage throws.
  static std::shared_ptr<Receiver> make(Executor& executor, const std::filesystem::path& directory,
                                        const LinkKey& key, ReceiverOptions options = {});
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // The listener's state is reported once per change (waiting while it
  // cannot listen and tries again, ready once it listens), each time
  // followed by what the storage holds; a phone's connection and a failed
  // write are reported as they happen.
  Report report = [](ReceiverState) {};
  Received received = [](const ReceiverCounts&) {};
  // Who holds the port while the listener cannot bind: the socket owner's
  // uid, or nothing once it listens or when that cannot be told. Called
  // once per change.
  Holder holder = [](std::optional<std::uint32_t>) {};
  // The whole diary after a change, coalesced: at most one call per
  // DiaryPacer::kInterval, and a change after the last call is delivered by
  // a later one, so the latest state always arrives.
  std::function<void(const DiarySnapshot&)> diary = [](const DiarySnapshot&) {};

  // Installs the listener's handlers and starts it; the outcome arrives
  // through `report`. Call once. A listener that fails is made again after
  // `listenRetry`, until one listens.
  void start();

  // Hands over a new key by posting it to the queue, and returns at once.
  // A frame already being handled finishes with the old key, which is then
  // kept as the previous one (replacing any earlier); `inForce`, if given,
  // runs on the queue once the new key is the one in use. Safe from any
  // thread.
  void rotate(const LinkKey& key, std::function<void()> inForce = {});

  // The bound port once the listener is ready, 0 before.
  std::uint16_t port() const { return port_.load(); }

  // The number of admitted connections not yet cancelled; waits for the
  // queue. For tests and benchmarks only: never call it from the main
  // thread's paths, nor from a pool thread (std::logic_error).
  std::int64_t active();

 private:
  Receiver(Executor& executor, const LinkKey& key, ReceiverOptions options);

  // One admitted connection: where it comes from, and whether its deadline
  // cancelled it (set by the deadline's task).
  struct Visit {
    std::string peer;
    bool timedOut = false;
  };

  // Makes the listener and starts it, on the queue.
  void listen();
  void listenerState(transport::ListenerState state);
  void listenerFailed();
  // Admission: where the connection comes from, then whether a slot is free.
  void accept(std::shared_ptr<transport::Connection> connection);
  void admit(const std::shared_ptr<transport::Connection>& connection, std::string peer);
  void handle(const std::shared_ptr<transport::Connection>& connection, const Visit& visit,
              std::optional<Bytes> body);
  // The key that failed: previousKey when the body opens with the previous
  // key, unknownKey otherwise.
  Outcome unopened(ByteView body) const;
  // Stores a batch, or notes why not and reports the write failure.
  bool store(const transport::Connection& connection, const Visit& visit, ByteView plaintext);
  void reply(const std::shared_ptr<transport::Connection>& connection, ByteView body);
  void stats();
  // Counts one outcome in the diary and lets the diary go out when due.
  void note(Outcome outcome, std::string peer,
            std::optional<DovraError::Reason> reason = std::nullopt);
  void diaryDue();

  ReceiverOptions options_;
  std::unique_ptr<Storage> storage_;
  // Replaced on the queue after each failure.
  std::unique_ptr<transport::Listener> listener_;
  std::atomic<std::uint16_t> port_{0};
  // The listener state last reported, and the port's holder last told.
  std::optional<ReceiverState> listening_;
  std::optional<std::uint32_t> holder_;
  LinkKey key_;
  std::optional<LinkKey> previousKey_;
  std::int64_t active_ = 0;
  ConnectionDiary journal_;
  DiaryPacer pacer_;
  bool phonesRead_ = false;  // the first counts carried each phone's receipts
  // Declared last so it is destroyed first: no task of it runs any more, and
  // its sockets are closed, before the listener and the storage go.
  Queue queue_;
};

}  // namespace dovra

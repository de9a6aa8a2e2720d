#pragma once

// The desktop's listening endpoint: a TCP listener, the storage of the data
// folder, the link key in force, and one serial queue ("dovra.receiver") on
// which all of its work runs. It admits a connection only from the home
// network (home_network.h), and only while fewer than the limit are open.
// It keeps a diary of what became of every connection (diary.h), in memory
// only, and the key in force before the last rotate(), never written
// anywhere, to tell a phone still on the old pairing code from noise.
//
// Ownership: made shared by make(); the handlers it installs on the listener
// and on connections hold it weakly; a frame being handled holds it strongly
// until that handling ends.
// Threading: `key_`, `previousKey_`, `active_`, `storage_` and the diary are
// touched only on the queue. `report`, `received` and `diary` are set before
// start() and afterwards only called, always on the queue; they must not wait
// for the caller's thread.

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
#include "storage/storage.h"

namespace dovra {

// Display texts and the seams tests use; the product takes the defaults.
struct ReceiverOptions {
  using Display = std::function<std::string(std::chrono::system_clock::time_point)>;
  using Peer = std::function<std::optional<IpAddress>(const transport::Connection&)>;

  std::uint16_t port = DovraLink::port;
  // An admitted connection is cancelled this long after admission.
  std::chrono::steady_clock::duration deadline = std::chrono::milliseconds(35000);
  // A new connection is refused while this many are open.
  std::int64_t connectionLimit = 12;
  // The last-sync text of a receipt time: the date in numeric form with
  // hours and minutes, in local time. Runs on the queue.
  Display display = localDisplay;
  // The receipt time of each batch, and the time of each diary entry.
  Storage::Clock clock = [] { return std::chrono::system_clock::now(); };
  // Where a new connection comes from, asked before it is admitted; no
  // value when that cannot be told. Runs on the queue.
  Peer peer = [](const transport::Connection& connection) { return connection.peer(); };

  // "2024-05-05 22:03" in the process time zone.
  static std::string localDisplay(std::chrono::system_clock::time_point time);
};

class Receiver : public std::enable_shared_from_this<Receiver> {
 public:
  using Report = std::function<void(const std::string& status)>;
  using Received = std::function<void(const std::string& count, const std::string& last)>;

  // Opens the storage on `directory` and creates the listener; binds nothing.
  // Its queue runs on `executor`, which must outlive the receiver. Throws
  // what Storage's constructor throws.
  static std::shared_ptr<Receiver> make(Executor& executor, const std::filesystem::path& directory,
                                        const LinkKey& key, ReceiverOptions options = {});
  ~Receiver();
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  Report report = [](const std::string&) {};
  Received received = [](const std::string&, const std::string&) {};
  // The whole diary after a change, coalesced: at most one call per
  // DiaryPacer::kInterval, and a change after the last call is delivered by
  // a later one, so the latest state always arrives.
  std::function<void(const DiarySnapshot&)> diary = [](const DiarySnapshot&) {};

  // Installs the listener's handlers and starts it; the outcome arrives
  // through `report`. Call once.
  void start();

  // Hands over a new key and returns once the queue uses it: a frame already
  // being handled finishes with the old key, which is then kept as the
  // previous one (replacing any earlier). Never call from a pool thread
  // (std::logic_error).
  void rotate(const LinkKey& key);

  // The bound port once the listener is ready, 0 before.
  std::uint16_t port() const { return listener_.port(); }

  // The newest receipt time the storage holds, or nothing (none yet, or it
  // cannot be read); waits for the queue. Never call from a pool thread.
  std::optional<std::chrono::system_clock::time_point> lastReceipt();

  // The number of admitted connections not yet cancelled; waits for the
  // queue. For tests and diagnostics.
  std::int64_t active();

  static constexpr const char* kReceiving = "正在接收";
  static constexpr const char* kCannotListen = "无法监听，请检查端口 8788";
  static constexpr const char* kConnected = "已连接 iPhone";
  static constexpr const char* kWriteFailed = "写入失败，请检查存储空间及权限";
  static constexpr const char* kNoCount = "—";
  static constexpr const char* kNoSync = "等待首次同步";

 private:
  Receiver(Executor& executor, const std::filesystem::path& directory, const LinkKey& key,
           ReceiverOptions options);

  // One admitted connection: where it comes from, and whether its deadline
  // cancelled it (set by the deadline's task).
  struct Visit {
    std::string peer;
    bool timedOut = false;
  };

  void listenerState(transport::ListenerState state);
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
  Storage storage_;
  transport::Listener listener_;
  LinkKey key_;
  std::optional<LinkKey> previousKey_;
  std::int64_t active_ = 0;
  ConnectionDiary journal_;
  DiaryPacer pacer_;
  // Declared last so it is destroyed first: no task of it runs any more, and
  // its sockets are closed, before the listener and the storage go.
  Queue queue_;
};

}  // namespace dovra

#pragma once

// The desktop's listening endpoint: a TCP listener, the storage of the data
// folder, the link key in force, and one serial queue ("dovra.receiver") on
// which all of its work runs. It admits a connection only from the home
// network (home_network.h), and only while fewer than the limit are open.
//
// Ownership: made shared by make(); the handlers it installs on the listener
// and on connections hold it weakly; a frame being handled holds it strongly
// until that handling ends.
// Threading: `key_`, `active_` and `storage_` are touched only on the queue.
// `report` and `received` are set before start() and afterwards only called,
// always on the queue; they must not wait for the caller's thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "link/crypto.h"
#include "link/key_text.h"
#include "link/queue.h"
#include "link/transport.h"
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
  std::function<void(const DiarySnapshot&)> diary = [](const DiarySnapshot&) {};

  // Installs the listener's handlers and starts it; the outcome arrives
  // through `report`. Call once.
  void start();

  // Hands over a new key and returns once the queue uses it: a frame already
  // being handled finishes with the old key. Never call from a pool thread
  // (std::logic_error).
  void rotate(const LinkKey& key);

  // The bound port once the listener is ready, 0 before.
  std::uint16_t port() const { return listener_.port(); }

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

  void listenerState(transport::ListenerState state);
  // Admission: where the connection comes from, then whether a slot is free.
  bool fromHomeNetwork(const transport::Connection& connection) const;
  void accept(std::shared_ptr<transport::Connection> connection);
  void handle(const std::shared_ptr<transport::Connection>& connection, std::optional<Bytes> body);
  void reply(const std::shared_ptr<transport::Connection>& connection, ByteView body);
  void stats();

  ReceiverOptions options_;
  Storage storage_;
  transport::Listener listener_;
  LinkKey key_;
  std::int64_t active_ = 0;
  // Declared last so it is destroyed first: no task of it runs any more, and
  // its sockets are closed, before the listener and the storage go.
  Queue queue_;
};

}  // namespace dovra

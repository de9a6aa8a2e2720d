#pragma once

// One running Dovra per user. The first start takes a lock file and listens
// on a local socket beside it; a later start finds the lock taken, asks the
// running one over the socket to show its window, and ends. main settles
// this before anything touches the key file or the port, so a second start
// can neither make a new key nor try to listen on 8788.
//
// Threading: an instance belongs to the thread that made it. For the first
// start that thread must run a Qt event loop (the product's main thread) for
// the show requests to be answered.

#include <QObject>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace dovra {

// The lock file and the socket, both in one folder only this user can enter.
struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;

  // The two names inside `folder`.
  static InstancePaths in(const std::filesystem::path& folder);
  // In instanceFolder($XDG_RUNTIME_DIR, /tmp/dovra-<uid>). Throws as
  // instanceFolder does.
  static InstancePaths product();
};

// `runtime` when it is an absolute path naming a real folder (not a symlink)
// owned by this user that no one else may enter. Otherwise `fallback`, made
// with mode 0700 when missing and checked in the same way; throws
// std::runtime_error, saying which folder and why, when it will not do.
std::filesystem::path instanceFolder(const std::optional<std::filesystem::path>& runtime,
                                     const std::filesystem::path& fallback);

class SingleInstance : public QObject {
  Q_OBJECT

 public:
  enum class Claim {
    first,   // this start holds the lock and listens: it goes on
    shown,   // the running instance showed its window: this start ends, 0
    failed,  // neither; failure() says why: this start ends, 1
  };

  // How long a later start keeps trying to reach the running one: long
  // enough for a first start that is still opening its database to answer.
  static constexpr std::chrono::milliseconds kPatience{3000};

  // Touches nothing yet. Without `paths`, claim() takes InstancePaths::product().
  explicit SingleInstance(std::optional<InstancePaths> paths = std::nullopt,
                          std::chrono::milliseconds patience = kPatience);
  // Stops listening, removes the socket and lets go of the lock, in that order.
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Settles this start; blocks for at most the patience. Call once. A lock
  // left by a process that is gone is taken over, and a socket file left
  // beside it replaced.
  Claim claim();
  // Why claim() failed: one line for the user.
  const std::string& failure() const { return failure_; }

  // After claim() returned first: each show request runs `show` on this
  // thread and is then answered. Requests made before this is set wait for
  // it. Once the application's event loop ends no request is answered any
  // more, but the lock is held until this object goes.
  void onShowRequest(std::function<void()> show);

 private:
  Claim listen();
  bool askToShow(std::chrono::steady_clock::time_point deadline);
  void acceptPending();
  void answer(QLocalSocket* peer);
  Claim fail(std::string why);

  std::optional<InstancePaths> paths_;
  std::chrono::milliseconds patience_;
  std::string failure_;
  std::function<void()> show_;
  // Declared before the server, so the socket goes before the lock does.
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace dovra

#pragma once

// One running Dovra per home. The first start takes a lock file in the
// state folder (paths/layout.h), listens on a local socket and writes that
// socket's full path beside the lock; a later start finds the lock taken,
// reads where the socket is, asks the running one over it to show its
// window, handing over the launcher's tokens (app/shell/launch.h), and
// ends. So a start with another XDG_RUNTIME_DIR, or none, still finds the
// running copy. main settles this before anything touches the key file or
// the port, so a second start can neither make a new key nor try to listen
// on 8788.
//
// Threading: an instance belongs to the thread that made it. For the first
// start that thread must run a Qt event loop (the product's main thread) for
// the show requests to be answered.

#include <QObject>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/shell/launch.h"

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace dovra {

// The longest socket path the system takes: sockaddr_un's 108 bytes, less
// the final NUL.
inline constexpr std::size_t kLongestSocketPath = 107;

// The lock file, the socket, and the file that names the socket beside the
// lock.
struct InstancePaths {
  std::filesystem::path lock;
  std::filesystem::path socket;
  std::filesystem::path record;
  // A folder made for the socket alone (see socketPlace()), removed when the
  // running copy ends; empty when none was made.
  std::filesystem::path socketFolder;

  // All three names inside `folder`.
  static InstancePaths in(const std::filesystem::path& folder);
  // The lock and the record in `state`, made and checked by
  // openStateFolder(); the socket where socketPlace() puts it. Throws as
  // those do.
  static InstancePaths place(const std::filesystem::path& state,
                             const std::optional<std::filesystem::path>& runtime,
                             const std::filesystem::path& temporary = "/tmp");
  // place(stateFolder(), $XDG_RUNTIME_DIR).
  static InstancePaths product();
};

// `runtime` when it is an absolute path naming a real folder (not a symlink)
// owned by this user that no one else may enter. Otherwise `fallback`, made
// with mode 0700 when missing and checked in the same way; throws
// std::runtime_error, saying which folder and why, when it will not do.
std::filesystem::path instanceFolder(const std::optional<std::filesystem::path>& runtime,
                                     const std::filesystem::path& fallback);

// Makes the state folder with mode 0700 when missing (its parents as any
// folder), then checks it on an open descriptor, never following a symbolic
// link: it must be a folder of this user's that no one else may write.
// Throws std::runtime_error, naming the folder and why, when it will not do.
void openStateFolder(const std::filesystem::path& folder);

// Where the socket of the copy whose state folder is `state` goes: in the
// folder instanceFolder(runtime, state) takes (the runtime folder, else the
// state folder, each only when no one else may enter it); its name tells
// homes apart, as two homes of one user share a runtime folder. Where that
// path would be longer than kLongestSocketPath, the state folder; last, a
// new folder only this user may enter, with a name of its own below
// `temporary` (returned as InstancePaths::socketFolder). Throws
// std::runtime_error when none will do.
InstancePaths socketPlace(const std::filesystem::path& state,
                          const std::optional<std::filesystem::path>& runtime,
                          const std::filesystem::path& temporary = "/tmp");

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
  // Stops listening, removes the socket, the file that names it and a
  // folder made for it, then lets go of the lock.
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // What a later start hands over with its show request; before claim().
  void handOver(Launch launch) { launch_ = std::move(launch); }

  // Settles this start; blocks for at most the patience. Call once. A lock
  // left by a process that is gone is taken over, and a socket file it left
  // replaced.
  Claim claim();
  // Why claim() failed: one line for the user.
  const std::string& failure() const { return failure_; }

  // After claim() returned first: each show request runs `show` on this
  // thread, with what the later start handed over, and is then answered.
  // Requests made before this is set wait for it. Once the application's event loop ends no request
  // is answered any more, but the lock is held until this object goes.
  void onShowRequest(std::function<void(const Launch&)> show);

 private:
  Claim listen();
  bool askToShow(std::chrono::steady_clock::time_point deadline);
  // Writes the socket's path to the record, atomically and owner-only.
  bool writeRecord();
  void acceptPending();
  void answer(QLocalSocket* peer);
  void show(QLocalSocket* peer, const Launch& launch);
  Claim fail(std::string why);

  std::optional<InstancePaths> paths_;
  std::chrono::milliseconds patience_;
  std::string failure_;
  Launch launch_;
  std::function<void(const Launch&)> show_;
  // Declared before the server, so the socket goes before the lock does.
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace dovra

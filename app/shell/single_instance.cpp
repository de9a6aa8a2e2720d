#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "paths/layout.h"

namespace dovra {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// What the running one answers a show request with (app/shell/launch.h
// has the request).
constexpr char kShownReply[] = "shown\n";
// Longer than the answer.
constexpr qint64 kLongestLine = 16;
// An older start sends only "show\n"; a start of ours sends the rest with
// it, so this is long enough for the rest to come.
constexpr milliseconds kOlderStartWait{200};
// Between tries while the lock is taken but nothing answers yet: the first
// start may hold the lock but not listen yet.
constexpr milliseconds kRetryPause{50};

constexpr char kSocketName[] = "dovra.socket";

QString qtPath(const fs::path& path) { return QString::fromStdString(path.string()); }

// Why `folder` is not a folder that only this user can enter; nothing when it is.
std::optional<std::string> notPrivate(const fs::path& folder) {
  struct stat status {};
  if (::lstat(folder.c_str(), &status) != 0) return std::strerror(errno);
  if (S_ISLNK(status.st_mode)) return "it is a symbolic link";
  if (!S_ISDIR(status.st_mode)) return "it is not a folder";
  if (status.st_uid != ::geteuid()) return "it belongs to another user";
  if ((status.st_mode & (S_IRWXG | S_IRWXO)) != 0) return "other users may enter it";
  return std::nullopt;
}

// At least a millisecond: Qt's waits take -1 as "for ever".
int millisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<milliseconds::rep>(1, left.count()));
}

// "dovra-<8 hex digits>.socket", the digits a hash of `state`: the same for
// every start of one home, different for two homes.
std::string socketName(const fs::path& state) {
  std::uint32_t hash = 2166136261u;  // 32-bit FNV-1a
  for (const unsigned char c : state.native()) hash = (hash ^ c) * 16777619u;
  char name[32];
  std::snprintf(name, sizeof name, "dovra-%08x.socket", hash);
  return name;
}

bool fits(const fs::path& socket) { return socket.native().size() <= kLongestSocketPath; }

}  // namespace

InstancePaths InstancePaths::in(const fs::path& folder) {
  return {.lock = folder / layout::kInstanceLock,
          .socket = folder / kSocketName,
          .record = folder / layout::kSocketRecord,
          .socketFolder = {}};
}

InstancePaths InstancePaths::place(const fs::path& state, const std::optional<fs::path>& runtime,
                                   const fs::path& temporary) {
  openStateFolder(state);
  return socketPlace(state, runtime, temporary);
}

InstancePaths InstancePaths::product() {
  std::optional<fs::path> runtime;
  if (const char* value = std::getenv("XDG_RUNTIME_DIR"); value != nullptr && *value != '\0')
    runtime = value;
  return place(stateFolder(), runtime);
}

void openStateFolder(const fs::path& folder) {
  const auto refuse = [&](const std::string& why) {
    throw std::runtime_error("cannot use the state folder " + folder.string() + ": " + why);
  };
  std::error_code error;
  fs::create_directories(folder.parent_path(), error);
  if (::mkdir(folder.c_str(), S_IRWXU) != 0 && errno != EEXIST) refuse(std::strerror(errno));
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int fault = errno;
    // Opening a link to a folder without following it fails as "not a folder".
    struct stat link {};
    if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      refuse("it is a symbolic link");
    refuse(fault == ENOTDIR ? "it is not a folder" : std::strerror(fault));
  }
  struct stat status {};
  const int got = ::fstat(fd, &status);
  const int fault = errno;
  ::close(fd);
  if (got != 0) refuse(std::strerror(fault));
  if (status.st_uid != ::geteuid()) refuse("it belongs to another user");
  if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0) refuse("other users may write to it");
}

InstancePaths socketPlace(const fs::path& state, const std::optional<fs::path>& runtime,
                          const fs::path& temporary) {
  InstancePaths paths = InstancePaths::in(state);
  const std::string name = socketName(state);
  // Only in a folder no one else may enter: the socket's own mode is set
  // only after it is bound.
  fs::path folder;
  try {
    folder = instanceFolder(runtime, state);
  } catch (const std::runtime_error&) {
    // A state folder that others may enter: not for the socket.
  }
  if (!folder.empty() && folder != state && !fits(folder / name) && !notPrivate(state))
    folder = state;
  if (!folder.empty() && fits(folder / name)) {
    paths.socket = folder / name;
    return paths;
  }
  // Both too long: a folder of a fresh name, which no one can have taken
  // before, made with mode 0700.
  std::string pattern = (temporary / "dovra-XXXXXX").string();
  if (!fits(fs::path(pattern) / kSocketName))
    throw std::runtime_error("no folder for the socket has a path short enough");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (::mkdtemp(buffer.data()) == nullptr) {
    throw std::runtime_error("cannot make a folder for the socket in " + temporary.string() + ": " +
                             std::strerror(errno));
  }
  paths.socketFolder = buffer.data();
  paths.socket = paths.socketFolder / kSocketName;
  return paths;
}

fs::path instanceFolder(const std::optional<fs::path>& runtime, const fs::path& fallback) {
  if (runtime && runtime->is_absolute() && !notPrivate(*runtime)) return *runtime;
  // Made by whoever comes first: another user may have made it before us,
  // which the check below refuses.
  if (::mkdir(fallback.c_str(), S_IRWXU) != 0 && errno != EEXIST)
    throw std::runtime_error("cannot make " + fallback.string() + ": " + std::strerror(errno));
  if (const auto why = notPrivate(fallback))
    throw std::runtime_error("cannot use " + fallback.string() + ": " + *why);
  return fallback;
}

SingleInstance::SingleInstance(std::optional<InstancePaths> paths, milliseconds patience)
    : paths_(std::move(paths)), patience_(patience) {}

SingleInstance::~SingleInstance() {
  std::error_code ignored;
  if (server_) {
    server_.reset();
    fs::remove(paths_->socket, ignored);
    fs::remove(paths_->record, ignored);
  }
  // A later start made one too, before it found the running copy.
  if (paths_ && !paths_->socketFolder.empty()) fs::remove(paths_->socketFolder, ignored);
  lock_.reset();
}

SingleInstance::Claim SingleInstance::claim() {
  if (!paths_) {
    try {
      paths_ = InstancePaths::product();
    } catch (const std::runtime_error& error) {
      return fail(error.what());
    }
  }
  lock_ = std::make_unique<QLockFile>(qtPath(paths_->lock));
  // Held for the whole run, so never stale by age; a lock whose process is
  // gone is still taken over, by its pid.
  lock_->setStaleLockTime(0);
  const auto deadline = Clock::now() + patience_;
  for (;;) {
    if (lock_->tryLock(0)) {
      // Made before the model sets the file-creation mask: owner-only like
      // every other file of ours. Its folder is owner-only anyway.
      std::error_code ignored;
      fs::permissions(paths_->lock, fs::perms::owner_read | fs::perms::owner_write, ignored);
      return listen();
    }
    if (lock_->error() != QLockFile::LockFailedError)
      return fail("cannot make the lock file " + paths_->lock.string());
    if (askToShow(deadline)) return Claim::shown;
    if (Clock::now() >= deadline) {
      return fail("a running Dovra holds " + paths_->lock.string() + " but did not answer within " +
                  std::to_string(patience_.count()) + " ms; quit it, or end its process");
    }
    std::this_thread::sleep_for(kRetryPause);
  }
}

SingleInstance::Claim SingleInstance::listen() {
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  const QString name = qtPath(paths_->socket);
  // Only the lock's holder gets here, so a socket file there was left by an
  // instance that was killed.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) {
    return fail("cannot listen on " + paths_->socket.string() + ": " +
                server_->errorString().toStdString());
  }
  if (!writeRecord()) return fail("cannot write " + paths_->record.string());
  // A start while this one tears down then finds nothing to ask and waits
  // for the lock instead of for an answer that would not come.
  if (QCoreApplication* application = QCoreApplication::instance())
    connect(application, &QCoreApplication::aboutToQuit, server_.get(), &QLocalServer::close);
  return Claim::first;
}

bool SingleInstance::writeRecord() {
  // Written whole beside the lock, owner-only, and renamed into place, so
  // that a later start reads a whole path or none.
  const fs::path temporary = paths_->record.string() + ".new";
  const std::string line = paths_->socket.string() + '\n';
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                        S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  const bool written = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0 &&
                       ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), paths_->record.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool SingleInstance::askToShow(Clock::time_point deadline) {
  // Where the running copy listens, as it wrote it; nothing yet while it
  // starts.
  std::ifstream in(paths_->record);
  std::string socket;
  if (!std::getline(in, socket) || socket.empty()) return false;
  QLocalSocket peer;
  peer.connectToServer(qtPath(socket));
  if (!peer.waitForConnected(millisecondsLeft(deadline))) return false;
  peer.write(QByteArray::fromStdString(showRequest(launch_)));
  peer.flush();
  while (!peer.canReadLine()) {
    if (!peer.waitForReadyRead(millisecondsLeft(deadline))) return false;
  }
  return peer.readLine(kLongestLine + 1) == kShownReply;
}

void SingleInstance::onShowRequest(std::function<void(const Launch&)> show) {
  show_ = std::move(show);
  if (!server_) return;
  connect(server_.get(), &QLocalServer::newConnection, this, &SingleInstance::acceptPending,
          Qt::UniqueConnection);
  acceptPending();
}

void SingleInstance::acceptPending() {
  while (QLocalSocket* peer = server_->nextPendingConnection()) {
    connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
    connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
    // A peer that never finishes its request must not keep its socket for good.
    QTimer::singleShot(patience_, peer, [peer] { peer->abort(); });
    answer(peer);  // its request may have come before it was accepted
  }
}

void SingleInstance::answer(QLocalSocket* peer) {
  const auto read = [peer] {
    const QByteArray received = peer->peek(static_cast<qint64>(kLongestRequest));
    return readShowRequest(std::string_view(received.constData(), received.size()));
  };
  const ShowRequest request = read();
  switch (request.state) {
    case ShowRequest::incomplete:
      return;
    case ShowRequest::refused:
      peer->abort();
      return;
    case ShowRequest::bare:
      // Still bare after the wait: an older start's whole request.
      QTimer::singleShot(kOlderStartWait, peer, [this, peer, read] {
        if (read().state == ShowRequest::bare) show(peer, {});
      });
      return;
    case ShowRequest::complete:
      show(peer, request.launch);
      return;
  }
}

void SingleInstance::show(QLocalSocket* peer, const Launch& launch) {
  peer->readAll();
  show_(launch);
  peer->write(kShownReply);
  peer->disconnectFromServer();
}

SingleInstance::Claim SingleInstance::fail(std::string why) {
  failure_ = std::move(why);
  return Claim::failed;
}

}  // namespace dovra

#include "app/state/model.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QPointer>
#include <algorithm>
#include <stdexcept>

#include "app/state/key_file.h"
#include "app/state/last_sync.h"
#include "app/state/main_thread.h"
#include "app/state/texts.h"
#include "link/key_text.h"
#include "paths/layout.h"
#include "storage/error.h"
#include "storage/folders.h"

namespace dovra {
namespace {

bool somethingAt(const std::filesystem::path& path) {
  std::error_code error;
  auto status = std::filesystem::symlink_status(path, error);
  // An unreadable path counts as present, so that reading it fails loudly
  // instead of a new key silently replacing an existing one.
  return error ? error != std::errc::no_such_file_or_directory : std::filesystem::exists(status);
}

// True when the file at `path` reads exactly `text`.
bool holds(const std::filesystem::path& path, std::string_view text) {
  try {
    const Bytes bytes = readFile(path);
    return std::ranges::equal(bytes, view(text));
  } catch (const std::filesystem::filesystem_error&) {
    return false;
  }
}

// Why the key file is no key; nothing when it reads as a key after all or
// cannot be read again.
std::optional<KeyFault> keyProblem(const std::filesystem::path& file) {
  try {
    const Bytes bytes = readFile(file);
    return keyFault(text(bytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

ModelPaths ModelPaths::product() { return {layout::keyFile(home()), root()}; }

ReceiverOptions Model::receiverDefaults() { return {}; }

Model::Model(Executor& executor, std::optional<ModelPaths> paths, ReceiverOptions options,
             KeyWriter writeKey, QObject* parent)
    : QObject(parent),
      status_(QString::fromUtf8(kStarting)),
      last_(QString::fromUtf8(kNoSync)),
      writeKey_(writeKey ? std::move(writeKey) : KeyWriter([](const auto& path, ByteView bytes) {
        writeFileDurably(path, bytes);
      })) {
  ::umask(077);
  start(executor, paths, std::move(options));
}

Model::~Model() = default;

void Model::start(Executor& executor, const std::optional<ModelPaths>& paths,
                  ReceiverOptions options) {
  try {
    const ModelPaths where = paths ? *paths : ModelPaths::product();
    file_ = where.keyFile;
    dataFolder_ = where.dataFolder;
    removeLeftoverWritesOf(file_);
    if (somethingAt(file_)) {
      tightenKeyFile(file_);
      setSecret(readKeyFile(file_));
    } else {
      const std::string text = DovraLink::keyText(crypto::randomKey());
      writeKey(text);
      setSecret(QString::fromStdString(text));
    }
    auto key = DovraLink::key(secret_.toStdString());
    if (!key) throw DovraError(DovraError::key, DovraError::Reason::unusableKey);
    // The raw-folder walk and the database open take their time: the window
    // shows kStarting meanwhile.
    QPointer<Model> weak(this);
    opening_ = true;
    Receiver::open(executor, dataFolder_, *key, std::move(options),
                   [weak](std::shared_ptr<Receiver> receiver, std::optional<WallTime> last) {
                     postToMain([weak, receiver = std::move(receiver), last]() mutable {
                       if (weak) weak->opened(std::move(receiver), last);
                     });
                   });
  } catch (const DovraError& error) {
    // Only a bad key file has a remedy the user can apply without help.
    if (error.kind() == DovraError::key) keyFault_ = keyProblem(file_);
    if (keyFault_) problem_ = keyFaultText(*keyFault_, file_);
    failure_ = error.what();
    setStatus(QString::fromUtf8(kStartFailed));
  } catch (const std::exception& error) {
    // The window shows no library's words; the status says where to look.
    failure_ = error.what();
    setStatus(QString::fromUtf8(kStartFailed));
  }
}

void Model::opened(std::shared_ptr<Receiver> receiver, std::optional<WallTime> last) {
  opening_ = false;
  if (!receiver) {
    failure_ = "cannot open the data folder " + dataFolder_.string() +
               " and its database; check their permissions and the free space";
    setStatus(QString::fromUtf8(kStartFailed));
    return;
  }
  // The database's last receipt holds across restarts, where the diary
  // begins empty.
  lastReceipt_ = last;
  connectReceiver(receiver);
  receiver_ = std::move(receiver);
  receiver_->start();
  Q_EMIT receiverChanged();
}

void Model::connectReceiver(const std::shared_ptr<Receiver>& receiver) {
  QPointer<Model> weak(this);
  receiver->report = [weak](ReceiverState state) {
    postToMain([weak, state] {
      if (!weak) return;
      weak->setListening(state);
      weak->setStatus(statusText(state));
    });
  };
  receiver->holder = [weak](std::optional<std::uint32_t> uid) {
    postToMain([weak, uid] {
      if (weak) weak->setHolder(uid);
    });
  };
  receiver->received = [weak](const ReceiverCounts& counts) {
    postToMain([weak, counts] {
      if (!weak) return;
      weak->setCount(countText(counts.samples));
      weak->notePhones(counts.phones);
      weak->setLast(syncText(counts.lastReceipt, localSyncText));
    });
  };
  receiver->diary = [weak](const DiarySnapshot& diary) {
    postToMain([weak, diary] {
      if (weak) weak->setDiary(diary);
    });
  };
}

void Model::writeKey(const std::string& text) {
  createFoldersDurably(file_.parent_path());
  try {
    writeKey_(file_, view(text));
  } catch (const std::filesystem::filesystem_error&) {
    // Flushing the folder can fail after the rename: the file then holds the
    // new key and the next start uses it, so it must be in force now too.
    if (!holds(file_, text)) throw;
  }
}

void Model::reset() {
  // The receiver being opened has the old key, and the one being reset
  // already waits for its own.
  if (opening_ || resetting_) throw std::logic_error("Model::reset while a key is handed over");
  const LinkKey key = crypto::randomKey();
  const std::string text = DovraLink::keyText(key);
  writeKey(text);
  if (!receiver_) {
    // After a failed start nothing listens: the key is in force at once.
    setSecret(QString::fromStdString(text));
    return;
  }
  resetting_ = true;
  Q_EMIT resettingChanged();
  QPointer<Model> weak(this);
  receiver_->rotate(key, [weak, secret = QString::fromStdString(text)] {
    postToMain([weak, secret] {
      if (weak) weak->inForce(secret);
    });
  });
}

void Model::inForce(const QString& secret) {
  resetting_ = false;
  setSecret(secret);
  Q_EMIT resettingChanged();
}

void Model::setStatus(const QString& status) {
  status_ = status;
  Q_EMIT statusChanged();
}

void Model::setCount(const QString& count) {
  count_ = count;
  Q_EMIT countChanged();
}

void Model::setLast(const QString& last) {
  last_ = last;
  Q_EMIT lastChanged();
}

void Model::notePhones(const std::map<std::string, WallTime>& at) {
  for (const auto& [device, time] : at) {
    auto [known, fresh] = phoneReceipts_.try_emplace(device, time);
    if (!fresh && time > known->second) known->second = time;
  }
}

void Model::setDiary(const DiarySnapshot& diary) {
  diary_ = diary;
  lastReceipt_ = latestReceipt(lastReceipt_, diary_);
  std::map<std::string, WallTime> visits;
  for (const auto& [device, visit] : diary_.phones) visits.emplace(device, visit.last);
  notePhones(visits);
  Q_EMIT diaryChanged();
}

void Model::setListening(ReceiverState state) {
  if (state != ReceiverState::ready && state != ReceiverState::waiting) return;
  const bool held = state == ReceiverState::waiting;
  if (held == portHeld_) return;
  portHeld_ = held;
  if (!held) {
    // Listening: nobody holds the port any more, whenever that is told.
    portHolder_.reset();
    problem_.clear();
  }
  Q_EMIT portChanged();
}

void Model::setHolder(std::optional<std::uint32_t> uid) {
  if (uid == portHolder_) return;
  portHolder_ = uid;
  // This user's own programs need no name: the status says the port is busy.
  problem_ = uid && *uid != ::geteuid() ? portHeldText(QString::fromStdString(accountName(*uid)))
                                        : QString();
  Q_EMIT portChanged();
}

void Model::setSecret(const QString& secret) {
  secret_ = secret;
  Q_EMIT secretChanged();
}

}  // namespace dovra

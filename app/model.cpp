#include "app/model.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QLocale>
#include <QPointer>
#include <QStringDecoder>
#include <algorithm>

#include "app/last_sync.h"
#include "app/main_thread.h"
#include "link/data_folder.h"
#include "link/key_text.h"
#include "storage/error.h"
#include "storage/folders.h"

namespace dovra {
namespace {

// The whole file as UTF-8 text, nothing trimmed: a byte-order mark stays in
// the text (the decoder would drop it by default), so the text is no key.
// Throws when it is not a readable regular file or not UTF-8.
QString readKeyFile(const std::filesystem::path& file) {
  const Bytes bytes = readFile(file);
  QStringDecoder decoder(QStringDecoder::Utf8,
                         QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
  QString text = decoder(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  if (decoder.hasError()) throw DovraError(DovraError::key, DovraError::Reason::unusableKey);
  return text;
}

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

}  // namespace

ModelPaths ModelPaths::product() { return {layout::keyFile(home()), root()}; }

ReceiverOptions Model::receiverDefaults() {
  ReceiverOptions options;
  options.display = [](std::chrono::system_clock::time_point time) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(ms.count()).toLocalTime();
    return lastSyncText(local, QLocale::system()).toStdString();
  };
  return options;
}

Model::Model(Executor& executor, std::optional<ModelPaths> paths, ReceiverOptions options,
             KeyWriter writeKey, QObject* parent)
    : QObject(parent),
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
      setSecret(readKeyFile(file_));
    } else {
      reset();
    }
    auto key = DovraLink::key(secret_.toStdString());
    if (!key) throw DovraError(DovraError::key, DovraError::Reason::unusableKey);
    auto receiver = Receiver::make(executor, dataFolder_, *key, std::move(options));
    connectReceiver(receiver);
    receiver_ = receiver;
    receiver_->start();
  } catch (const std::exception&) {
    // The reason is not shown; the status says where to look.
    setStatus(QString::fromUtf8(kStartFailed));
  }
}

void Model::connectReceiver(const std::shared_ptr<Receiver>& receiver) {
  QPointer<Model> weak(this);
  receiver->report = [weak](const std::string& status) {
    postToMain([weak, text = QString::fromStdString(status)] {
      if (weak) weak->setStatus(text);
    });
  };
  receiver->received = [weak](const std::string& count, const std::string& last) {
    postToMain([weak, count = QString::fromStdString(count), last = QString::fromStdString(last)] {
      if (weak) weak->setCount(count);
      if (weak) weak->setLast(last);
    });
  };
}

void Model::reset() {
  const LinkKey key = crypto::randomKey();
  const std::string text = DovraLink::keyText(key);
  createFoldersDurably(file_.parent_path());
  try {
    writeKey_(file_, view(text));
  } catch (const std::filesystem::filesystem_error&) {
    // Flushing the folder can fail after the rename: the file then holds the
    // new key and the next start uses it, so it must be in force now too.
    if (!holds(file_, text)) throw;
  }
  if (receiver_) receiver_->rotate(key);
  setSecret(QString::fromStdString(text));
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

void Model::setSecret(const QString& secret) {
  secret_ = secret;
  Q_EMIT secretChanged();
}

}  // namespace dovra

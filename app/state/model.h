#pragma once

// The application's one model: it owns the link key and its key file, starts
// the receiver, and holds the four texts the window and the tray show.
//
// Threading: belongs to the main thread; construction, reset() and every
// assignment to its texts happen there, and it never waits on the
// receiver's queue. The receiver's callbacks only post to the main thread
// and hold the model weakly, so a late callback after the model is gone does
// nothing.

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/state/alert_rules.h"
#include "app/state/key_file.h"
#include "base/bytes.h"
#include "receiver/diary.h"
#include "receiver/receiver.h"

namespace dovra {

// Where the model keeps its files; the product derives them from the home
// folder, tests pass their own.
struct ModelPaths {
  std::filesystem::path keyFile;     // layout::keyFile(home()) in the product
  std::filesystem::path dataFolder;  // root() in the product

  // Throws when the home folder cannot be determined.
  static ModelPaths product();
};

// Writes the key file as writeFileDurably() does, which the product uses;
// tests pass one that fails at a chosen step. Throws
// std::filesystem::filesystem_error.
using KeyWriter = std::function<void(const std::filesystem::path& file, ByteView text)>;

class Model : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString status READ status WRITE setStatus NOTIFY statusChanged)
  Q_PROPERTY(QString count READ count NOTIFY countChanged)
  Q_PROPERTY(QString last READ last NOTIFY lastChanged)
  Q_PROPERTY(QString secret READ secret NOTIFY secretChanged)

 public:
  // Reads the key file (or makes one) here, then has the receiver open the
  // storage on its own queue and returns without waiting: the status stays
  // kStarting and there is no receiver until that open is answered on a
  // later turn of the main thread. Then the model takes the receiver and
  // starts it (receiverChanged), or the status becomes kStartFailed. A bad
  // key file fails the start here: no data folder is made, nothing listens.
  // Never throws. Sets the process file-creation mask to 077 for good. The
  // receiver runs on `executor`, which must outlive the model. An empty
  // `writeKey` writes the key file with writeFileDurably().
  explicit Model(Executor& executor, std::optional<ModelPaths> paths = std::nullopt,
                 ReceiverOptions options = receiverDefaults(), KeyWriter writeKey = {},
                 QObject* parent = nullptr);
  ~Model() override;

  const QString& status() const { return status_; }
  const QString& count() const { return count_; }
  const QString& last() const { return last_; }
  // The key text of the link key in force (it is a secret: never log it).
  const QString& secret() const { return secret_; }
  // The running receiver; nothing while its storage is being opened, and
  // after a failed start.
  const std::shared_ptr<Receiver>& receiver() const { return receiver_; }
  // True from a reset's confirmed write until the receiver says the new key
  // is in force.
  bool resetting() const { return resetting_; }
  const std::filesystem::path& file() const { return file_; }
  const std::filesystem::path& dataFolder() const { return dataFolder_; }
  // What the receiver's diary said last; all zero until it first reports.
  const DiarySnapshot& diary() const { return diary_; }
  // When the last batch was stored: the database's last receipt at start,
  // or a later batch of this run. Nothing before the first batch ever.
  std::optional<WallTime> lastReceipt() const { return lastReceipt_; }
  // Each phone's last batch (by its device text): the database's at start,
  // or a later one of this run.
  const std::map<std::string, WallTime>& phoneReceipts() const { return phoneReceipts_; }
  // After a start that failed for a reason the user can remedy (a key file
  // that is no key), that reason and the remedy; empty otherwise.
  // While another account's program holds the port, which user it is
  // (portHeldText()).
  const QString& startProblem() const { return problem_; }
  // True while the receiver cannot listen and tries again.
  bool portHeld() const { return portHeld_; }
  // The uid of the port's holder while it is held, when that can be told.
  std::optional<std::uint32_t> portHolder() const { return portHolder_; }
  // After a failed start: why, in English, naming the file or folder; for a
  // bad key file keyFault() tells what is wrong with it. Empty otherwise.
  const std::string& startFailure() const { return failure_; }
  std::optional<KeyFault> keyFault() const { return keyFault_; }

  // Makes a new key and writes the key file durably, here, then hands the
  // key to the receiver by posting and returns: resetting() holds until the
  // receiver says the key is in force, and only then does `secret` change
  // (secretChanged), so the code shown never names a key the receiver does
  // not use yet. After a failed start, with no receiver, `secret` changes at
  // once. Throws std::filesystem::filesystem_error when the key folder or
  // file cannot be written; then nothing changes. Once the new file is in
  // place (read back after a failed write) the reset holds, even when
  // flushing its folder then failed, so the key in force is the one the
  // next start reads. Never call it while the storage is being opened or a
  // reset is pending (std::logic_error).
  void reset();

  // Only the dashboard assigns a status of its own (a failed reset).
  void setStatus(const QString& status);

  // The receiver as the product runs it.
  static ReceiverOptions receiverDefaults();

 Q_SIGNALS:
  void statusChanged();
  void countChanged();
  void lastChanged();
  void secretChanged();
  // The diary and the last receipt changed.
  void diaryChanged();
  // The receiver came: its storage is open, lastReceipt() holds what the
  // database held, and it starts listening.
  void receiverChanged();
  void resettingChanged();
  // portHeld() or portHolder() changed, and with them startProblem().
  void portChanged();

 private:
  void start(Executor& executor, const std::optional<ModelPaths>& paths, ReceiverOptions options);
  // The answer of the receiver's open, on the main thread.
  void opened(std::shared_ptr<Receiver> receiver, std::optional<WallTime> last);
  void connectReceiver(const std::shared_ptr<Receiver>& receiver);
  // Writes `text` to the key file; throws as reset() does.
  void writeKey(const std::string& text);
  void inForce(const QString& secret);
  void setCount(const QString& count);
  void setLast(const QString& last);
  void setSecret(const QString& secret);
  void setDiary(const DiarySnapshot& diary);
  void setListening(ReceiverState state);
  void setHolder(std::optional<std::uint32_t> uid);
  // The later of what is known and `at` for each phone.
  void notePhones(const std::map<std::string, WallTime>& at);

  QString status_;
  QString count_ = QStringLiteral("0");
  QString last_;
  QString secret_;
  QString problem_;
  bool portHeld_ = false;
  std::optional<std::uint32_t> portHolder_;
  std::string failure_;
  std::optional<KeyFault> keyFault_;
  DiarySnapshot diary_;
  std::optional<WallTime> lastReceipt_;
  std::map<std::string, WallTime> phoneReceipts_;
  std::shared_ptr<Receiver> receiver_;
  bool opening_ = false;  // the receiver's storage is being opened
  bool resetting_ = false;
  std::filesystem::path file_;
  std::filesystem::path dataFolder_;
  KeyWriter writeKey_;
};

}  // namespace dovra

#include "app/alerts/alerts.h"

#include <algorithm>

#include "link/ip_address.h"
#include "storage/folders.h"

namespace dovra {

Alerts::Alerts(Model& model, AddressSource addresses, Notifier& notifier, WallClock clock,
               TimeText when)
    : model_(model),
      addresses_(std::move(addresses)),
      notifier_(notifier),
      clock_(std::move(clock)),
      when_(std::move(when)) {
  connect(&model_, &Model::diaryChanged, this, &Alerts::checkDiary);
  connect(&model_, &Model::receiverChanged, this, &Alerts::receiverCame);
  // Who holds the port is told with the status it goes with.
  connect(&model_, &Model::portChanged, this, &Alerts::redraw);
  connect(&model_, &Model::statusChanged, this, &Alerts::redraw);
  connect(&addressTimer_, &QTimer::timeout, this, &Alerts::checkAddress);
  // Also reminds of a write failure that still stands.
  connect(&remindTimer_, &QTimer::timeout, this, &Alerts::checkDiary);
  // A notice that is no longer up, or never was, is said anew next time.
  const auto forget = [this](int slot) {
    if (slot >= 0 && slot < kBackgroundSlot) reminders_.closed(static_cast<Alert>(slot));
  };
  connect(&notifier_, &Notifier::closed, this, forget);
  connect(&notifier_, &Notifier::failed, this, forget);
  addressTimer_.start(kAddressPoll);
  remindTimer_.start(kQuietPoll);
  redraw();
  // The desktop embeds a tray icon only once the event loop runs, and a
  // balloon shown before then is lost: the first check waits a little.
  QTimer::singleShot(kFirstCheck, this, &Alerts::check);
}

Alerts::~Alerts() = default;

void Alerts::check() {
  checked_ = true;
  checkDiary();
  checkAddress();
}

void Alerts::receiverCame() {
  // The database's last receipt arrives with the receiver; before the first
  // check a quiet phone waits for it, as a tray message could be lost.
  if (checked_) checkQuiet();
  redraw();
}

void Alerts::checkDiary() {
  const DiarySnapshot& diary = model_.diary();
  if (diary.lastBatchLocalAddress) remember(*diary.lastBatchLocalAddress);
  set(Alert::previousKey, previousKeyStands(diary), QString::fromUtf8(kPreviousKeyAlert));
  set(Alert::writeFailed, writeFailedStands(diary),
      writeFailedText(diary[Outcome::writeFailed].reason));
  checkQuiet();
  // The last batch and the last failure changed even when no cause did.
  redraw();
}

// With one phone sending, its alert reads as it always did; with several,
// each quiet phone is named, with the time of its own last batch.
void Alerts::checkQuiet() {
  const WallTime now = clock_();
  const auto& phones = model_.phoneReceipts();
  if (sendingPhones(phones, now).size() < 2) {
    const auto last = model_.lastReceipt();
    const bool quiet = quietPhone(last, now);
    set(Alert::quietPhone, quiet, quiet ? quietText(when_(*last)) : QString());
    return;
  }
  QStringList quiet;
  for (const auto& [device, last] : quietPhones(phones, now))
    quiet << quietPhoneText(device, when_(last));
  set(Alert::quietPhone, !quiet.isEmpty(), quiet.join(u'\n'));
}

void Alerts::rememberIn(std::filesystem::path file) {
  rememberFile_ = std::move(file);
  try {
    const Bytes bytes = readFile(rememberFile_);
    std::string text(bytes.begin(), bytes.end());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    if (IpAddress::parse(text)) remembered_ = text;
  } catch (const std::exception&) {
    // None yet, or unreadable: nothing is remembered.
  }
}

void Alerts::remember(const std::string& address) {
  if (address == remembered_) return;
  remembered_ = address;
  if (rememberFile_.empty()) return;
  try {
    writeFileDurably(rememberFile_, view(address + "\n"));
  } catch (const std::exception&) {
    // The next run then goes by an older address, or none.
  }
}

void Alerts::checkAddress() {
  std::vector<std::string> current = addresses_();
  if (current != listed_) {
    listed_ = current;
    Q_EMIT addressesChanged();
  }
  // This run's last batch, or else the one before the start.
  const auto& last = model_.diary().lastBatchLocalAddress;
  const auto moved = movedAddress(last ? last : remembered_, current);
  set(Alert::addressChanged, moved.has_value(),
      moved ? movedText(QString::fromStdString(*moved)) : QString());
}

QStringList Alerts::standing() const {
  QStringList result;
  for (const QString& message : messages_) {
    if (!message.isEmpty()) result << message;
  }
  return result;
}

void Alerts::set(Alert kind, bool stands, const QString& message) {
  QString& shown = messages_[static_cast<std::size_t>(kind)];
  const QString now = stands ? message : QString();
  const bool changed = shown != now;
  const Say say = stands ? reminders_.stands(kind, clock_(), changed && !shown.isEmpty())
                         : reminders_.gone(kind);
  if (say == Say::show || say == Say::replace) {
    const Urgency urgency = kind == Alert::writeFailed ? Urgency::critical : Urgency::normal;
    notifier_.show(slotOf(kind), message, urgency, say == Say::replace);
  } else if (say == Say::close) {
    notifier_.close(slotOf(kind));
  }
  if (!changed) return;
  shown = now;
  redraw();
  Q_EMIT standingChanged();
}

void Alerts::redraw() {
  const QStringList standing = this->standing();
  QString text = model_.startProblem().isEmpty()
                     ? tooltipText(model_.lastReceipt(), model_.diary(), standing, when_,
                                   model_.phoneReceipts())
                     : startProblemText(model_.status(), model_.startProblem());
  if (text == tooltip_) return;
  tooltip_ = std::move(text);
  Q_EMIT tooltipChanged();
}

}  // namespace dovra

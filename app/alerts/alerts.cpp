#include "app/alerts/alerts.h"

namespace dovra {

Alerts::Alerts(Model& model, AddressSource addresses, Notifier notify, WallClock clock,
               TimeText when)
    : model_(model),
      addresses_(std::move(addresses)),
      notify_(std::move(notify)),
      clock_(std::move(clock)),
      when_(std::move(when)) {
  connect(&model_, &Model::diaryChanged, this, &Alerts::checkDiary);
  connect(&model_, &Model::receiverChanged, this, &Alerts::receiverCame);
  connect(&addressTimer_, &QTimer::timeout, this, &Alerts::checkAddress);
  connect(&quietTimer_, &QTimer::timeout, this, &Alerts::checkQuiet);
  addressTimer_.start(kAddressPoll);
  quietTimer_.start(kQuietPoll);
  redraw();
  // The desktop embeds a tray icon only once the event loop runs, and a
  // message shown before then is lost: the first check waits a little.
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

void Alerts::checkAddress() {
  const auto moved = movedAddress(model_.diary().lastBatchLocalAddress, addresses_());
  set(Alert::addressChanged, moved.has_value(),
      moved ? movedText(QString::fromStdString(*moved)) : QString());
}

void Alerts::set(Alert kind, bool stands, const QString& message) {
  QString& shown = messages_[static_cast<std::size_t>(kind)];
  if (!stands) {
    limiter_.clear(kind);
    if (!shown.isEmpty()) {
      shown.clear();
      redraw();
    }
    return;
  }
  if (limiter_.raise(kind, clock_()) && notify_) notify_(message);
  if (shown != message) {
    shown = message;
    redraw();
  }
}

void Alerts::redraw() {
  QStringList standing;
  for (const QString& message : messages_) {
    if (!message.isEmpty()) standing << message;
  }
  QString text = model_.startProblem().isEmpty()
                     ? tooltipText(model_.lastReceipt(), model_.diary(), standing, when_,
                                   model_.phoneReceipts())
                     : startProblemText(model_.status(), model_.startProblem());
  if (text == tooltip_) return;
  tooltip_ = std::move(text);
  Q_EMIT tooltipChanged();
}

}  // namespace dovra

#pragma once

// What Dovra tells the user beyond the status line: it watches the model's
// diary and last receipt, and the computer's addresses, applies the alert
// rules (alert_rules.h), says each alert through a notifier when the
// reminder rules (reminders.h) say so, and keeps the tray's tooltip text and
// the list of the alerts that stand.
//
// Threading: main thread only. The model and the notifier must outlive the
// alerts.

#include <QObject>
#include <QString>
#include <QTimer>
#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/alerts/notifications.h"
#include "app/alerts/reminders.h"
#include "app/dashboard/addresses.h"
#include "app/state/alert_rules.h"
#include "app/state/model.h"
#include "app/state/texts.h"

namespace dovra {

using WallClock = std::function<WallTime()>;

class Alerts : public QObject {
  Q_OBJECT

 public:
  // How often the addresses are listed, and the quiet phone and a standing
  // write failure looked for (which is when a reminder falls due). A timer
  // stopped by a suspend fires soon after the resume, so a quiet spell that
  // ended during it is seen then.
  static constexpr std::chrono::seconds kAddressPoll{30};
  static constexpr std::chrono::seconds kQuietPoll{60};
  static constexpr std::chrono::seconds kFirstCheck{3};

  // Draws the tooltip at once; checks kFirstCheck later, then on every
  // change of the model's diary, when its receiver comes, and on the
  // timers. `when` formats the times the texts name. A write failure is said
  // with critical urgency, the others with normal.
  Alerts(Model& model, AddressSource addresses, Notifier& notifier, WallClock clock, TimeText when);
  ~Alerts() override;

  // Applies every rule now, as the timers do.
  void check();
  // Remembers the local address the last batch arrived on in `file` (in the
  // state folder), across runs, and reads it now: until a batch of this run
  // names one, the address check goes by it, so a start on another address
  // alerts at the first check. Written atomically, owner-only; a file that
  // cannot be read or written is as none.
  void rememberIn(std::filesystem::path file);
  // The computer's addresses as the last check listed them.
  const std::vector<std::string>& addresses() const { return listed_; }
  // The tray's tooltip.
  const QString& tooltip() const { return tooltip_; }
  // The text of each alert whose cause stands, in the order of the kinds.
  QStringList standing() const;

 Q_SIGNALS:
  void tooltipChanged();
  void standingChanged();
  // The computer's address list changed (addresses()).
  void addressesChanged();

 private:
  void checkDiary();
  void receiverCame();
  void checkQuiet();
  void checkAddress();
  // Raises or clears `kind`; `message` is said when the reminders say so.
  void set(Alert kind, bool stands, const QString& message);
  void redraw();
  void remember(const std::string& address);

  Model& model_;
  AddressSource addresses_;
  Notifier& notifier_;
  WallClock clock_;
  TimeText when_;
  Reminders reminders_;
  std::array<QString, kAlerts> messages_;  // the text of each cause standing
  QString tooltip_;
  QTimer addressTimer_;
  QTimer remindTimer_;
  bool checked_ = false;  // the first check() has run
  std::vector<std::string> listed_;
  std::filesystem::path rememberFile_;  // empty: nothing is remembered
  std::optional<std::string> remembered_;
};

}  // namespace dovra

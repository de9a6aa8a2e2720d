#pragma once

// How Dovra's notices reach the user: Notifier, the interface the app logic
// talks to (tests pass a fake), and DesktopNotifications, which hands them
// to the desktop's notification service over the session bus.
//
// Threading: main thread only.

#include <QObject>
#include <QString>
#include <array>
#include <cstddef>
#include <optional>

#include "app/state/alert_rules.h"

namespace dovra {

// The places a notice takes, one notification each: one per alert kind
// (the kind's number), then the word that the window closed into the
// background.
using NoticeSlot = int;
inline constexpr NoticeSlot kBackgroundSlot = static_cast<NoticeSlot>(kAlerts);
inline constexpr std::size_t kNoticeSlots = kAlerts + 1;

inline NoticeSlot slotOf(Alert kind) { return static_cast<NoticeSlot>(kind); }

// The urgency levels of the notification service, by their numbers.
enum class Urgency : unsigned char { low = 0, normal = 1, critical = 2 };

class Notifier : public QObject {
  Q_OBJECT

 public:
  // Shows `text` as a new notification of `slot`, or with `replace` in place
  // of the one of `slot` still up (a new one when none is). The answer comes
  // later: failed() when no service took it.
  virtual void show(NoticeSlot slot, const QString& text, Urgency urgency, bool replace) = 0;
  // Takes the notification of `slot` away, if one is up.
  virtual void close(NoticeSlot slot) = 0;
  // Whether the last call reached a service; nothing before the first answer.
  virtual std::optional<bool> reachable() const = 0;

 Q_SIGNALS:
  // The user chose the notification of `slot` (its default action).
  void activated(int slot);
  // The notification of `slot` went away without close(): the user
  // dismissed it, or it expired.
  void closed(int slot);
  // No service took the notice: the caller may say it another way.
  void failed(int slot, const QString& text, dovra::Urgency urgency);
  void reachableChanged();
};

// The desktop's service (org.freedesktop.Notifications on the session bus):
// a notice carries the desktop-entry hint "dovra", its urgency as a byte and
// a default action. Whether there is a service is told by the answer to a
// call, never by the bus name alone: the bus starts an installed service on
// the first call. The constructor makes a first call at once (asking who the
// service is) so that reachable() is known before the first notice.
class DesktopNotifications : public Notifier {
  Q_OBJECT

 public:
  DesktopNotifications();
  ~DesktopNotifications() override;

  void show(NoticeSlot slot, const QString& text, Urgency urgency, bool replace) override;
  void close(NoticeSlot slot) override;
  std::optional<bool> reachable() const override { return reachable_; }

 private Q_SLOTS:
  // The service's signals, connected by name as the bus requires.
  void onActionInvoked(uint id, const QString& action);
  void onClosed(uint id, uint reason);

 private:
  void answered(bool reached);
  std::optional<NoticeSlot> slotFor(uint id) const;

  std::array<uint, kNoticeSlots> ids_{};     // 0: none up
  std::array<int, kNoticeSlots> pending_{};  // calls not answered yet
  std::array<bool, kNoticeSlots> closeWhenAnswered_{};
  std::optional<bool> reachable_;
};

}  // namespace dovra

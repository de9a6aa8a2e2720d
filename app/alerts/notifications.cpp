/*
 * Sends notices to the desktop's notification service by asynchronous D-Bus calls and turns the
 * service's signals back into slots. show() sends Notify, and the number in the answer goes into
 * ids_, which close() uses to name the notification and slotFor() uses to trace a signal back to
 * its slot. Between call and answer the number is unknown, so pending_ and closeWhenAnswered_
 * carry a close() over that gap. The answers to GetServerInformation and Notify also feed
 * answered(), which keeps reachable_.
 */
#include "app/alerts/notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>
#include <utility>

#include "app/state/texts.h"

namespace dovra {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
const QString kDefaultAction = QStringLiteral("default");
// NotificationClosed's reason when CloseNotification took it away.
constexpr uint kClosedByCall = 3;
// The service's default timeout.
constexpr int kServerTimeout = -1;

QDBusMessage call(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

DesktopNotifications::DesktopNotifications() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  // QtDBus connects a bus signal only by the slot's signature text.
  bus.connect(QString(), kPath, kInterface, QStringLiteral("ActionInvoked"), this,
              SLOT(onActionInvoked(uint, QString)));
  bus.connect(QString(), kPath, kInterface, QStringLiteral("NotificationClosed"), this,
              SLOT(onClosed(uint, uint)));
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(call(QStringLiteral("GetServerInformation"))), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
    answered(!w->isError());
    w->deleteLater();
  });
}

DesktopNotifications::~DesktopNotifications() = default;

void DesktopNotifications::show(NoticeSlot slot, const QString& text, Urgency urgency,
                                bool replace) {
  const auto index = static_cast<std::size_t>(slot);
  QVariantMap hints;
  hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("dovra"));
  hints.insert(QStringLiteral("urgency"), QVariant::fromValue(static_cast<uchar>(urgency)));
  QDBusMessage message = call(QStringLiteral("Notify"));
  // Number 0 asks for a new notification, so a replace whose slot has none up ends as a new one
  // too.
  message << QStringLiteral("Tavrin") << (replace ? ids_[index] : 0u) << QStringLiteral("dovra")
          << QStringLiteral("Tavrin") << text
          << QStringList{kDefaultAction, QString::fromUtf8(kOpenNoticeText)} << hints
          << kServerTimeout;
  ++pending_[index];
  // A new notice overrides an earlier wish to close the slot.
  closeWhenAnswered_[index] = false;
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(message), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this,
          [this, slot, index, text, urgency](QDBusPendingCallWatcher* w) {
            w->deleteLater();
            --pending_[index];
            const QDBusPendingReply<uint> reply = *w;
            answered(!reply.isError());
            if (reply.isError()) {
              Q_EMIT failed(slot, text, urgency);
              return;
            }
            ids_[index] = reply.value();
            // Example: show() and then close() before the answer sets the flag with ids_ still 0;
            // the answer brings 7, pending_ falls to 0, and close() now sends 7. ids_ and pending_
            // are updated first because close() reads both.
            if (closeWhenAnswered_[index] && pending_[index] == 0) close(slot);
          });
}

void DesktopNotifications::close(NoticeSlot slot) {
  const auto index = static_cast<std::size_t>(slot);
  // A notice still on its way is closed once its number is known.
  if (pending_[index] > 0) closeWhenAnswered_[index] = true;
  // Cleared before the call, so the NotificationClosed that follows finds no slot and closed() is
  // not emitted.
  const uint id = std::exchange(ids_[index], 0u);
  if (id == 0) return;
  QDBusMessage message = call(QStringLiteral("CloseNotification"));
  message << id;
  QDBusConnection::sessionBus().asyncCall(message);
}

void DesktopNotifications::onActionInvoked(uint id, const QString& action) {
  if (action != kDefaultAction) return;
  if (const auto slot = slotFor(id)) Q_EMIT activated(*slot);
}

void DesktopNotifications::onClosed(uint id, uint reason) {
  const auto slot = slotFor(id);
  if (!slot) return;
  ids_[static_cast<std::size_t>(*slot)] = 0;
  if (reason != kClosedByCall) Q_EMIT closed(*slot);
}

void DesktopNotifications::answered(bool reached) {
  // An empty reachable_ equals neither true nor false, so the first answer is announced even when
  // it is an error.
  if (reachable_ == reached) return;
  reachable_ = reached;
  Q_EMIT reachableChanged();
}

std::optional<NoticeSlot> DesktopNotifications::slotFor(uint id) const {
  // 0 marks an empty slot in ids_ and would otherwise match the first of them.
  if (id == 0) return std::nullopt;
  for (std::size_t i = 0; i < ids_.size(); ++i) {
    if (ids_[i] == id) return static_cast<NoticeSlot>(i);
  }
  return std::nullopt;
}

}  // namespace dovra

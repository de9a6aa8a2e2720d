/*
 * Words the receiver's status, sample count and last receipt for display. An absent count or time
 * becomes a fixed phrase here, while the line builders join strings that are already finished.
 */
#include "app/state/texts.h"

namespace dovra {

QString statusText(ReceiverState state) {
  switch (state) {
    case ReceiverState::ready:
      return QString::fromUtf8(kReceiving);
    // Waiting and failed share one text, so the words alone don't tell them apart.
    case ReceiverState::waiting:
    case ReceiverState::failed:
      return QString::fromUtf8(kCannotListen);
    case ReceiverState::connected:
      return QString::fromUtf8(kConnected);
    case ReceiverState::writeFailed:
      return QString::fromUtf8(kWriteFailed);
  }
  return {};
}

QString countText(std::optional<std::int64_t> samples) {
  // This tests presence, not value: a count of 0 shows "0", not kNoCount.
  return samples ? QString::number(*samples) : QString::fromUtf8(kNoCount);
}

QString syncText(std::optional<WallTime> lastReceipt, const TimeText& when) {
  return lastReceipt ? when(*lastReceipt) : QString::fromUtf8(kNoSync);
}

QString countLine(const QString& count) { return QStringLiteral("本地记录  ") + count; }

QString lastLine(const QString& last) { return QStringLiteral("最近接收  ") + last; }

QString trayStatusText(const QString& status, const QString& count) {
  // Shown verbatim: the status and the count, not phrases to translate.
  return status + QStringLiteral(" · ") + count + QStringLiteral(" 条");
}

QString startProblemText(const QString& status, const QString& problem) {
  return QString::fromUtf8(kAppName) + QStringLiteral(" · ") + status + u'\n' + problem;
}

QString portHeldText(const QString& user) {
  // The port number is part of the literal; just the user is filled in.
  return QStringLiteral("端口 8788 正被用户 %1 使用").arg(user);
}

}  // namespace dovra

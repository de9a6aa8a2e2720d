// The words for the phones of a household (app/state/texts.h).

#include "app/state/texts.h"
#include "app/widgets/phone_text.h"

namespace dovra {

QString phoneName(std::string_view device, int limit) {
  return device.empty() ? QString::fromUtf8(kUnnamedPhone) : phoneText(device, limit);
}

QString phoneChoiceText(std::string_view device, const QString& lastSync) {
  return phoneName(device) + QStringLiteral(" · 最后同步 ") + lastSync;
}

QString quietPhoneText(std::string_view device, const QString& lastReceipt) {
  return QStringLiteral("超过 24 小时没有收到「") + phoneName(device) +
         QStringLiteral("」的数据。上次收到：") + lastReceipt;
}

}  // namespace dovra

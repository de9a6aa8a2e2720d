// The words for the phones of a household (app/state/texts.h).

#include "app/state/texts.h"
#include "app/widgets/phone_text.h"

namespace dovra {

QString phoneName(std::string_view device, int limit) {
  // An empty device gets the kUnnamedPhone wording whole; the limit applies to a name that goes
  // through phoneText.
  return device.empty() ? QString::fromUtf8(kUnnamedPhone) : phoneText(device, limit);
}

QString phoneChoiceText(std::string_view device, const QString& lastSync) {
  return phoneName(device) + QStringLiteral(" · 最后同步 ") + lastSync;
}

QString quietPhoneText(std::string_view device, const QString& lastReceipt) {
  // The 24 hours are fixed words: nothing here measures the silence, so the caller's threshold has
  // to agree with them.
  return QStringLiteral("超过 24 小时没有收到「") + phoneName(device) +
         QStringLiteral("」的数据。上次收到：") + lastReceipt;
}

QString phoneVisitText(std::string_view device, const QString& when, const std::string& peer) {
  QString line = phoneName(device) + QStringLiteral(" · ") + when;
  // An empty peer drops the brackets too, so the line ends after the time.
  if (!peer.empty())
    line += QStringLiteral("（") + QString::fromStdString(peer) + QStringLiteral("）");
  return line;
}

QString phoneBatchText(std::string_view device) {
  return phoneName(device) + QStringLiteral(" · 最近一批");
}

QString phonesCaption(Aggregate how, const QString& per) {
  // Each case returns, so a value outside these three falls through to the empty string below.
  switch (how) {
    case Aggregate::sum:
      // `per` fills %1: "天" makes "每%1" read "每天".
      return QStringLiteral(
                 "柱高是各手机每%1的数值相加（每台手机取数据最多的来源）；悬停可看各手机。")
          .arg(per);
    case Aggregate::range:
      return QStringLiteral("每台手机一条线，是它每%1的平均值；不同手机不取平均。").arg(per);
    case Aggregate::duration:
      return QStringLiteral("每台手机一根柱，是它每%1记录覆盖的小时数；不同手机不相加。").arg(per);
  }
  return {};
}

}  // namespace dovra

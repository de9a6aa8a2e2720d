// The data window's words (texts.h).

#include "app/state/texts.h"

namespace dovra {
namespace {

// The file count is formatted here, while the sample count comes as finished text. Shared by the
// export's done and stopped messages, so both count alike.
QString filesText(qsizetype files, const QString& samples) {
  return QStringLiteral("%1 个文件，%2 条样本").arg(files).arg(samples);
}

}  // namespace

QString readFailedText(const QString& why) { return QStringLiteral("读取失败：") + why; }

QString batchesHeading(const QString& count) {
  return QStringLiteral("已存储的批次（%1）").arg(count);
}

QString deletionsHeading(const QString& count) {
  return QStringLiteral("删除记录（%1）").arg(count);
}

QString newestDeletionsHeading(int most) {
  return QStringLiteral("最近的删除（最多 %1 条）").arg(most);
}

QString daysRangeText(const QString& first, const QString& last) {
  return first + QStringLiteral(" – ") + last;
}

QString chartCaption(const QString& days, const QString& caption) {
  return days + QStringLiteral(" · ") + caption;
}

// 0 stands for the whole record, not for no days. 365 reads as one year; other values are given in
// days, so 30 gives "30 天".
QString spanName(int days) {
  if (days == 0) return QStringLiteral("全部");
  if (days == 365) return QStringLiteral("1 年");
  return QStringLiteral("%1 天").arg(days);
}

QString sumCaption(const QString& per) {
  // `per` is the unit of one bar and is set straight after "每", so it must read on from there.
  return QStringLiteral("柱高是每%1数据最多的那个来源（各来源不相加）；悬停可看各来源。").arg(per);
}

QString rangeCaption(const QString& per) {
  return QStringLiteral("线是每%1的平均值，浅色带从最低到最高。").arg(per);
}

QString durationCaption(const QString& per) {
  return QStringLiteral("每%1记录覆盖的小时数。").arg(per);
}

// The shares are listed only when there are at least two, since a single one would just repeat the
// total. With shares "x 6" and "y 4" and value "10", the text ends in "10（x 6 · y 4）".
QString sumText(const QString& span, const QString& value, const QStringList& shares) {
  QString text = span + QStringLiteral(" · ") + value;
  if (shares.size() < 2) return text;
  return text + QStringLiteral("（") + shares.join(QStringLiteral(" · ")) + QStringLiteral("）");
}

// All four parameters have the same type, so the compiler won't catch a swap: the average comes
// before the lowest and the highest.
QString rangeText(const QString& span, const QString& average, const QString& lowest,
                  const QString& highest) {
  return span + QStringLiteral(" · 平均 ") + average + QStringLiteral(" · 最低 ") + lowest +
         QStringLiteral(" · 最高 ") + highest;
}

QString durationText(const QString& span, const QString& hours) {
  return span + QStringLiteral(" · ") + hours + QStringLiteral(" 小时");
}

std::string spellingText(const std::string& name, const std::string& type) {
  return name + "（" + type + "）";
}

// `n` counts attempts at a name from 1: the first has no suffix, the second ends in " (2)".
QString exportFolderName(const QString& stamp, int n) {
  QString name = QStringLiteral("数据导出 ") + stamp;
  if (n > 1) name += QStringLiteral(" (%1)").arg(n);
  return name;
}

QString exportDoneText(qsizetype files, const QString& samples) {
  return QStringLiteral("已导出 ") + filesText(files, samples);
}

QString exportStoppedText(qsizetype files, const QString& samples) {
  // Says that the finished files are kept, so the counts passed in must cover only those.
  return QStringLiteral("已停止：写完的 ") + filesText(files, samples) + QStringLiteral("已保留");
}

QString exportFailedText(const QString& why) { return QStringLiteral("导出失败：") + why; }

}  // namespace dovra

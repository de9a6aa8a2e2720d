/*
 * Turns storage reasons, connection outcomes and key faults into the Chinese text shown to the
 * user. The functions keep no state and build on each other: reasonText() and outcomeText() supply
 * the phrases, diaryText() and entryText() combine them, and tooltipText() joins the result with
 * receipt times, phones and alerts. An empty outcomeText() also serves as the test for "no
 * failure" in lastFailure(), so its wording affects logic too. Times arrive already written out or
 * go through the caller's TimeText.
 */
#include "app/state/texts.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace dovra {

QString reasonText(DovraError::Reason reason) {
  using Reason = DovraError::Reason;
  switch (reason) {
    case Reason::notJson:
      return QStringLiteral("数据不是有效的批次");
    case Reason::wrongSchema:
      return QStringLiteral("数据格式版本不符");
    case Reason::badBatchId:
      return QStringLiteral("批次编号无效");
    case Reason::conflictingBytes:
      return QStringLiteral("同一批次的内容前后不一致");
    case Reason::locked:
      return QStringLiteral("数据库被占用");
    case Reason::diskFull:
      return QStringLiteral("磁盘已满");
    case Reason::notWritable:
      return QStringLiteral("文件夹不可写");
    case Reason::damaged:
      return QStringLiteral("数据库文件已损坏");
    case Reason::interruptedWrite:
      return QStringLiteral("数据库留有中断的写入");
    case Reason::otherDatabase:
      return QStringLiteral("数据库出错");
    case Reason::otherFiles:
      return QStringLiteral("文件系统出错");
    case Reason::unusableKey:
      return QStringLiteral("配对密钥无效");
  }
  // Reached only by a value outside the cases above; with no default label, a compiler can warn
  // when a new reason lacks its text.
  return QStringLiteral("未知原因");
}

QString outcomeText(Outcome outcome) {
  switch (outcome) {
    case Outcome::stored:
    case Outcome::alreadyStored:
    case Outcome::probe:
      // Must stay empty: text here would make lastFailure() report a successful batch or a probe
      // as a failure.
      return {};
    case Outcome::busy:
      return QStringLiteral("连接过多，已拒绝");
    case Outcome::notHomeNetwork:
      return QStringLiteral("来自家庭网络以外，已拒绝");
    case Outcome::noFrame:
      return QStringLiteral("数据未完整收到");
    case Outcome::timedOut:
      return QStringLiteral("连接超时");
    case Outcome::previousKey:
      return QStringLiteral("使用旧的配对码");
    case Outcome::unknownKey:
      return QStringLiteral("无法用配对码解开");
    case Outcome::refused:
      return QStringLiteral("数据被拒收");
    case Outcome::writeFailed:
      return QStringLiteral("写入失败");
  }
  return {};
}

QString diaryText(Outcome outcome) {
  switch (outcome) {
    case Outcome::stored:
      return QStringLiteral("批次已存储");
    case Outcome::alreadyStored:
      return QStringLiteral("批次此前已存储");
    case Outcome::probe:
      return QStringLiteral("连接测试已应答");
    default:
      return outcomeText(outcome);
  }
}

QString entryText(Outcome outcome, const OutcomeEntry& entry) {
  QString text = diaryText(outcome);
  // For writeFailed with diskFull this gives "写入失败（磁盘已满）"; without a reason the brackets are left
  // out too.
  if (entry.reason) text += QStringLiteral("（") + reasonText(*entry.reason) + QStringLiteral("）");
  return text;
}

QString quietText(const QString& lastReceipt) {
  return QString::fromUtf8(kQuietAlert) + QStringLiteral("上次收到：") + lastReceipt;
}

QString movedText(const QString& address) {
  return QStringLiteral("电脑的网络地址已变为 %1，iPhone 需重新扫码才能连接。").arg(address);
}

QString writeFailedText(std::optional<DovraError::Reason> reason) {
  QString text = QStringLiteral("数据写入失败");
  if (reason) text += QStringLiteral("：") + reasonText(*reason);
  return text + QStringLiteral("。");
}

QString keyFaultText(KeyFault fault, const std::filesystem::path& file) {
  QString why;
  switch (fault) {
    case KeyFault::notText:
      why = QStringLiteral("不是纯文本");
      break;
    case KeyFault::trailingNewline:
      why = QStringLiteral("末尾多了换行或空格");
      break;
    case KeyFault::notBase64:
      why = QStringLiteral("含有 Base64 以外的字符");
      break;
    case KeyFault::wrongLength:
      why = QStringLiteral("长度不对");
      break;
  }
  // The two-argument arg() fills both places in one pass, so a "%1" or "%2" inside the file's path
  // is not replaced in turn.
  return QStringLiteral(
             "配对密钥文件%1：%2\n请将该文件移到别处后重新启动 Tavrin；"
             "将生成新的配对码，所有 iPhone 都需重新扫码。")
      .arg(why, QString::fromStdString(file.string()));
}

std::optional<Outcome> lastFailure(const DiarySnapshot& diary) {
  std::optional<Outcome> result;
  // The cast relies on the outcomes being numbered from 0 to kOutcomes - 1 without gaps.
  for (std::size_t i = 0; i < kOutcomes; ++i) {
    const auto outcome = static_cast<Outcome>(i);
    const auto& when = diary[outcome].last;
    if (outcomeText(outcome).isEmpty() || !when) continue;
    // `result` is set only to an outcome that has a time, so reading its `last` here is valid. The
    // strict comparison keeps the lower-numbered outcome when two times are equal.
    if (!result || *when > *diary[*result].last) result = outcome;
  }
  return result;
}

QString tooltipText(std::optional<WallTime> lastReceipt, const DiarySnapshot& diary,
                    const QStringList& alerts, const TimeText& when,
                    const std::map<std::string, WallTime>& phones) {
  QStringList lines;
  if (lastReceipt) {
    QString line = QStringLiteral("Tavrin · 上次收到数据：") + when(*lastReceipt);
    const OutcomeEntry& stored = diary[Outcome::stored];
    // The peer is named only if the diary's stored entry has this very time; a receipt known from
    // elsewhere, such as an earlier run, would otherwise be shown with the wrong address.
    if (stored.last == lastReceipt && !stored.peer.empty()) {
      line += QStringLiteral("（") + QString::fromStdString(stored.peer) + QStringLiteral("）");
    }
    lines << line;
  } else {
    lines << QStringLiteral("Tavrin · 尚未收到数据");
  }
  // A single phone would only repeat the first line.
  if (phones.size() > 1) {
    std::vector<std::pair<WallTime, std::string>> newest;
    // The time goes first in the pair so that sorting with std::greater puts the newest phone on
    // top; equal times fall back to the device text, in descending order.
    for (const auto& [device, last] : phones) newest.emplace_back(last, device);
    std::sort(newest.begin(), newest.end(), std::greater<>());
    for (const auto& [last, device] : newest) {
      const auto visit = diary.phones.find(device);
      // As with the first line, the address is passed on only when the diary's visit is the same
      // batch; otherwise an empty peer goes to phoneVisitText().
      const bool same = visit != diary.phones.end() && visit->second.last == last;
      lines << phoneVisitText(device, when(last), same ? visit->second.peer : std::string());
    }
  }
  if (auto failure = lastFailure(diary)) {
    const OutcomeEntry& entry = diary[*failure];
    // A failure's diary name is its outcomeText().
    QString line = QStringLiteral("上次失败：") + entryText(*failure, entry);
    // lastFailure() returns only outcomes whose `last` is set, so it can be dereferenced here
    // without a check.
    line += QStringLiteral(" · ") + when(*entry.last);
    if (!entry.peer.empty()) line += QStringLiteral(" · ") + QString::fromStdString(entry.peer);
    lines << line;
  }
  lines << alerts;
  return lines.join(u'\n');
}

}  // namespace dovra

#pragma once

// Dovra's own words for what it tells the user: the alerts, the tray
// tooltip, the reasons a write failed and why a key file is no key. Never a
// library's message.
//
// Threading: pure.

#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/state/alert_rules.h"
#include "app/state/key_file.h"
#include "receiver/diary.h"
#include "storage/error.h"

namespace dovra {

// A time as the user reads it ("2024/05/05 22:03").
using TimeText = std::function<QString(WallTime)>;

inline constexpr const char* kPreviousKeyAlert = "有设备使用旧的配对码，请在 iPhone 上重新扫码。";
inline constexpr const char* kQuietAlert = "超过 24 小时没有收到 iPhone 的数据。";

// Why the storage failed, in a few words ("磁盘已满"); every reason has one.
QString reasonText(DovraError::Reason reason);

// What became of a connection that failed ("连接超时"); empty for the
// outcomes that are no failure.
QString outcomeText(Outcome outcome);

// The alert texts.
QString quietText(const QString& lastReceipt);
QString movedText(const QString& address);
QString writeFailedText(std::optional<DovraError::Reason> reason);

// Why the key file at `file` is no key, and what to do about it.
QString keyFaultText(KeyFault fault, const std::filesystem::path& file);

// The name of every outcome, as the data window's diary table lists them:
// outcomeText() for the failures, and words of their own for the others.
QString diaryText(Outcome outcome);

// diaryText(outcome) with the storage's reason of `entry`, if it has one,
// after it: "写入失败（磁盘已满）".
QString entryText(Outcome outcome, const OutcomeEntry& entry);

// The most recent failure in `diary`, if any connection failed.
std::optional<Outcome> lastFailure(const DiarySnapshot& diary);

// The tray's tooltip: the name with the last stored batch (`lastReceipt`,
// with its peer when this run stored it), the last failure if any, then each
// alert whose cause stands (`alerts`), one a line.
QString tooltipText(std::optional<WallTime> lastReceipt, const DiarySnapshot& diary,
                    const QStringList& alerts, const TimeText& when);

// The desktop's notifications and the window's own ways out: the word said
// when the window closes without a tray, the label of a notification's
// default action, the dashboard's buttons for the data window and for quitting.
inline constexpr const char* kBackgroundText =
    "Tavrin 仍在后台接收数据。要再打开窗口，请从应用菜单再次启动 Tavrin。";
inline constexpr const char* kOpenNoticeText = "打开";
inline constexpr const char* kViewDataButton = "查看数据…";
inline constexpr const char* kQuitButton = "退出";

}  // namespace dovra

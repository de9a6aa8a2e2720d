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
#include <string_view>

#include "app/state/alert_rules.h"
#include "app/state/key_file.h"
#include "reading/cache_problem.h"
#include "reading/sample_kinds.h"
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

// The 趋势 tab without its day cache.
// "无法建立趋势缓存：<folder>（<why>）", and that the other tabs still work.
QString cacheProblemText(const CacheProblem& problem);

// The names of the sample types and the units of their charts
// (app/state/type_texts.cpp).

// The readable name of sample type `type` ("步数", "心率", "睡眠", for
// every spelling of the type); nothing for a type it does not know, which
// goes by its own text.
std::optional<QString> typeName(std::string_view type);

// The unit a chart and its values show: "小时" for durations, else the
// phone's `unit` as phone text (24 characters at most).
QString unitText(Aggregate how, std::string_view unit);

}  // namespace dovra

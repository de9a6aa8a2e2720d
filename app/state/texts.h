#pragma once

// Dovra's own words for what it tells the user: the alerts, the tray
// tooltip, the reasons a write failed and why a key file is no key. Never a
// library's message.
//
// Threading: pure.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "app/state/alert_rules.h"
#include "app/state/key_file.h"
#include "reading/cache_problem.h"
#include "reading/sample_kinds.h"
#include "receiver/diary.h"
#include "receiver/status.h"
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
// With two or more phones in `phones` (each one's last batch), a line per
// phone after the first, newest first (phoneVisitText).
QString tooltipText(std::optional<WallTime> lastReceipt, const DiarySnapshot& diary,
                    const QStringList& alerts, const TimeText& when,
                    const std::map<std::string, WallTime>& phones = {});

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

// The status line, the count and the last sync, from what the receiver
// reports; the start and the key reset (texts_window.cpp).
inline constexpr const char* kStarting = "启动中";
inline constexpr const char* kStartFailed = "启动失败，请检查目录权限与端口";
inline constexpr const char* kReceiving = "正在接收";
inline constexpr const char* kCannotListen = "无法监听，请检查端口 8788";
inline constexpr const char* kConnected = "已连接 iPhone";
inline constexpr const char* kWriteFailed = "写入失败，请检查存储空间及权限";
inline constexpr const char* kKeySaveFailed = "密钥保存失败";
inline constexpr const char* kNoCount = "—";
inline constexpr const char* kNoSync = "等待首次同步";

// The status line's text for `state`; waiting and failed read alike.
QString statusText(ReceiverState state);
// The sample count as a number, or kNoCount when it could not be read.
QString countText(std::optional<std::int64_t> samples);
// `when` of the last receipt, or kNoSync before the first.
QString syncText(std::optional<WallTime> lastReceipt, const TimeText& when);

// The words of the dashboard, its pairing card and its reset alert, and of
// the tray menu (texts_window.cpp).
inline constexpr const char* kAppName = "Tavrin";
inline constexpr const char* kConnectPhone = "连接你的 iPhone";
inline constexpr const char* kStepSameWifi = "1   让两台设备接入同一 Wi-Fi。";
inline constexpr const char* kStepScan = "2   在 Tavrin 中点「扫码配对 Mac」。";
inline constexpr const char* kStepSync = "3   核对地址，授权后点「立即同步」。";
inline constexpr const char* kKeyWarning = "配对码包含密钥，请勿分享。";
inline constexpr const char* kResetKey = "重置密钥…";
inline constexpr const char* kAddressLabel = "地址";
inline constexpr const char* kRefreshAddresses = "刷新";
inline constexpr const char* kOpenDataFolder = "打开数据文件夹";
inline constexpr const char* kResetWarning = "原配对码将失效，所有手机都需要重新扫码。";
inline constexpr const char* kResetCancel = "取消";
inline constexpr const char* kResetConfirm = "重置";
inline constexpr const char* kJoinHomeWifi = "请连接家庭 Wi-Fi";
inline constexpr const char* kHideCode = "隐藏配对码";
inline constexpr const char* kShowCode = "显示配对码";
inline constexpr const char* kOpenApp = "打开 Tavrin";
inline constexpr const char* kViewData = "查看数据…";
inline constexpr const char* kQuit = "退出";

// The dashboard's two bottom lines, a label, two spaces and the value:
// "本地记录  1234", "最近接收  2024/05/05 22:03".
QString countLine(const QString& count);
QString lastLine(const QString& last);
// The tray menu's status line: "正在接收 · 1234 条".
QString trayStatusText(const QString& status, const QString& count);
// The tray's tooltip after a start that failed for a reason the user can
// remedy: the name and the status, then the reason and the remedy.
QString startProblemText(const QString& status, const QString& problem);

// The phones of a household: the data window's phone picker and export,
// the chart's legend, the diary and the quiet-phone alert (texts_phones.cpp).

inline constexpr const char* kAllPhones = "全部手机";
inline constexpr const char* kUnnamedPhone = "未命名设备";

// A phone's name as shown: its device text as phone text (`limit`
// characters at most), or kUnnamedPhone when it sent none.
QString phoneName(std::string_view device, int limit = 40);
// One phone in the picker: "Alice's iPhone · 最后同步 2024/05/05 22:03".
QString phoneChoiceText(std::string_view device, const QString& lastSync);
// The quiet alert of one phone among several, with the time of its last batch:
// "超过 24 小时没有收到「Bob's iPhone」的数据。上次收到：…".
QString quietPhoneText(std::string_view device, const QString& lastReceipt);
// The caption of a chart of every phone, `per` the grain's name ("天"):
// sums added across phones, ranges and durations drawn per phone.
QString phonesCaption(Aggregate how, const QString& per);
// One phone's last batch: "Bob's iPhone · 2024/05/05 22:03（192.168.1.23）",
// the address only when known.
QString phoneVisitText(std::string_view device, const QString& when, const std::string& peer);
// The diary's row of one phone's last batch: "Bob's iPhone · 最近一批".
QString phoneBatchText(std::string_view device);

}  // namespace dovra

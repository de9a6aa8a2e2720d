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
#include <string>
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

// The unit a chart and its values show, as people say it: "小时" for
// durations; "次/分", "千卡", "米" … for the phone's units ("count/min",
// "kcal", "m"); a count of sample type `type` by what it counts ("步" for
// steps, else "次"). A unit it does not know stays the phone's `unit` as
// phone text (24 characters at most).
QString unitText(Aggregate how, std::string_view unit, std::string_view type = {});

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

// The desktop's notifications and the window's own ways out: the word said
// when the window closes without a tray, the label of a notification's
// default action, the dashboard's buttons for the data window and for quitting.
inline constexpr const char* kBackgroundText =
    "Tavrin 仍在后台接收数据。要再打开窗口，请从应用菜单再次启动 Tavrin。";
inline constexpr const char* kOpenNoticeText = "打开";

// The data window's words: its title and tabs, the tables' headings, the
// chart's captions and tooltips, the export and why a read failed.
// (data_texts.cpp)
inline constexpr const char* kDataTitle = "数据";
inline constexpr const char* kTrendsTab = "趋势";
inline constexpr const char* kHistoryTab = "同步记录";
inline constexpr const char* kDeletionsTab = "已删除";
// Column headings.
inline constexpr const char* kTypeColumn = "类型";
inline constexpr const char* kCountColumn = "条数";
inline constexpr const char* kLatestColumn = "最近";
inline constexpr const char* kUuidColumn = "UUID";
inline constexpr const char* kDeletedAtColumn = "删除时间";
inline constexpr const char* kReceivedColumn = "收到时间";
inline constexpr const char* kDeviceColumn = "设备";
inline constexpr const char* kSamplesColumn = "样本";
inline constexpr const char* kDeletionsColumn = "删除";
inline constexpr const char* kRawFileColumn = "原始文件";
inline constexpr const char* kOutcomeColumn = "结果";
inline constexpr const char* kTimesColumn = "次数";
inline constexpr const char* kLastTimeColumn = "最近一次";
inline constexpr const char* kLastPeerColumn = "最近的对方地址";
inline constexpr const char* kDiaryHeading = "本次运行以来的连接";
// Cells.
inline constexpr const char* kNoType = "（未注明类型）";
inline constexpr const char* kNoDevice = "（未注明）";
inline constexpr const char* kRawGone = "文件已不在";
inline constexpr const char* kNothing = "—";
// The trends tab and its chart.
inline constexpr const char* kNoDataYet = "还没有数据：在 iPhone 上点「立即同步」";
inline constexpr const char* kHoverHint = "将指针移到图上可看数值。";
inline constexpr const char* kBuildingCache = "正在整理数据，第一次打开需要一点时间…";
inline constexpr const char* kHours = "小时";
inline constexpr const char* kDayWord = "天";
inline constexpr const char* kWeekWord = "周";
inline constexpr const char* kMonthWord = "月";
// The export.
inline constexpr const char* kExportButton = "导出 CSV…";
inline constexpr const char* kExportDialog = "导出 CSV 到…";
inline constexpr const char* kCancelExport = "取消";
inline constexpr const char* kExporting = "正在导出…";
inline constexpr const char* kStoppingExport = "正在停止…";
inline constexpr const char* kExportIntoData = "不能导出到数据文件夹里，请选它以外的文件夹";

// "读取失败：<why>".
QString readFailedText(const QString& why);
// Headings with a figure: "已存储的批次（12）", "删除记录（3）", "最近的删除（最多 100 条）".
QString batchesHeading(const QString& count);
QString deletionsHeading(const QString& count);
QString newestDeletionsHeading(int most);
// The days a chart or a week covers, its first and last: "2025-01-01 – 2025-01-07".
QString daysRangeText(const QString& first, const QString& last);
// The chart's caption line: its days, then what it shows.
QString chartCaption(const QString& days, const QString& caption);
// A span of the chart: "7 天", "1 年", "全部" (0 days).
QString spanName(int days);
// The chart's caption per kind of type, `per` a grain word (kDayWord, ...).
QString sumCaption(const QString& per);
QString rangeCaption(const QString& per);
QString durationCaption(const QString& per);
// A bucket's tooltip, its figures already written out: "<span> · 8,000 步",
// with the sources' shares after it when there are several, "<span> · 平均
// 72 · 最低 50 · 最高 120 次/分", "<span> · 7.5 小时".
QString sumText(const QString& span, const QString& value, const QStringList& shares);
QString rangeText(const QString& span, const QString& average, const QString& lowest,
                  const QString& highest);
QString durationText(const QString& span, const QString& hours);
// A readable name shared by two spellings, with the phone's own after it.
std::string spellingText(const std::string& name, const std::string& type);
// The folder an export writes into: "数据导出 <stamp>", " (2)" and up after
// it when that is taken.
QString exportFolderName(const QString& stamp, int n);
// The export's outcome: "已导出 2 个文件，8,000 条样本", "已停止：写完的 ... 已保留",
// "导出失败：<why>"; `samples` written out.
QString exportDoneText(qsizetype files, const QString& samples);
QString exportStoppedText(qsizetype files, const QString& samples);
QString exportFailedText(const QString& why);

// Who keeps the receiver from listening (texts_window.cpp).
// "端口 8788 正被用户 bob 使用".
QString portHeldText(const QString& user);

// The dashboard's line when "打开数据文件夹" finds no file manager
// (texts_folder.cpp): that none opened, and where the folder is.
QString noFileManagerText(const QString& folder);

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

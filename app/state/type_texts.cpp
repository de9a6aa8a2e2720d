// What the window calls the sample types, and the units its charts show.

#include <algorithm>
#include <array>
#include <string_view>

#include "app/state/texts.h"  // IWYU pragma: associated
#include "app/widgets/phone_text.h"

namespace dovra {
namespace {

// Pairs a type id with UTF-8 text; kNames and kCountWords both use it.
struct Name {
  std::string_view id;  // KnownType::id
  const char* name;
};

// typeName compares these ids exactly with KnownType::id and takes the first match, so a misspelt
// id leaves its type without a name and a second entry for the same id would never be reached.
constexpr std::array kNames = std::to_array<Name>({
    {"stepcount", "步数"},
    {"activeenergyburned", "活动能量"},
    {"basalenergyburned", "静息能量"},
    {"distancewalkingrunning", "步行距离"},
    {"distancecycling", "骑行距离"},
    {"distanceswimming", "游泳距离"},
    {"distancewheelchair", "轮椅距离"},
    {"distancedownhillsnowsports", "滑雪距离"},
    {"flightsclimbed", "爬楼层数"},
    {"appleexercisetime", "锻炼分钟数"},
    {"applestandtime", "站立时间"},
    {"applemovetime", "活动时间"},
    {"swimmingstrokecount", "游泳划水次数"},
    {"pushcount", "轮椅推动次数"},
    {"numberoftimesfallen", "摔倒次数"},
    {"dietaryenergyconsumed", "膳食能量"},
    {"dietarywater", "饮水量"},
    {"heartrate", "心率"},
    {"restingheartrate", "静息心率"},
    {"walkingheartrateaverage", "步行平均心率"},
    {"heartratevariabilitysdnn", "心率变异性"},
    {"oxygensaturation", "血氧饱和度"},
    {"respiratoryrate", "呼吸频率"},
    {"bodymass", "体重"},
    {"height", "身高"},
    {"bodymassindex", "身体质量指数"},
    {"bodyfatpercentage", "体脂率"},
    {"leanbodymass", "去脂体重"},
    {"bodytemperature", "体温"},
    {"bloodpressuresystolic", "收缩压"},
    {"bloodpressurediastolic", "舒张压"},
    {"bloodglucose", "血糖"},
    {"vo2max", "最大摄氧量"},
    {"walkingspeed", "步行速度"},
    {"walkingsteplength", "步长"},
    {"environmentalaudioexposure", "环境音量"},
    {"headphoneaudioexposure", "耳机音量"},
    {"sleepanalysis", "睡眠"},
    {"mindfulsession", "正念"},
    {"applestandhour", "站立小时"},
});

// The phone's unit strings as people say them.
struct Word {
  // Compared whole and with case, which is why "mL/(kg*min)" and "ml/(kg*min)" each need an entry.
  std::string_view unit;
  const char* word;
};

// The order of entries doesn't matter, because "m" can't match "min" or "m/s".
constexpr std::array kUnitWords = std::to_array<Word>({
    {"count/min", "次/分"},
    {"count", "次"},
    {"kcal", "千卡"},
    {"Cal", "千卡"},
    {"kJ", "千焦"},
    {"m", "米"},
    {"km", "千米"},
    {"cm", "厘米"},
    {"mi", "英里"},
    {"ft", "英尺"},
    {"%", "%"},
    {"ms", "毫秒"},
    {"s", "秒"},
    {"min", "分钟"},
    {"hr", "小时"},
    {"h", "小时"},
    {"degC", "°C"},
    {"degF", "°F"},
    {"kg", "千克"},
    {"g", "克"},
    {"lb", "磅"},
    {"mL", "毫升"},
    {"L", "升"},
    {"mmHg", "毫米汞柱"},
    {"mg/dL", "毫克/分升"},
    {"mmol<180.1558800000541>/L", "毫摩尔/升"},
    {"mmol/L", "毫摩尔/升"},
    {"mL/(kg*min)", "毫升/(千克·分)"},
    {"ml/(kg*min)", "毫升/(千克·分)"},
    {"m/s", "米/秒"},
    {"km/hr", "千米/时"},
    {"dBASPL", "分贝"},
    {"count/s", "次/秒"},
});

// A count is said by what is counted: steps, floors, or times.
constexpr std::array kCountWords = std::to_array<Name>({
    {"stepcount", "步"},
    {"flightsclimbed", "层"},
});

}  // namespace

// Looks the type up with knownType first and searches by the id found there, not by the argument.
// The result is empty in two cases: the type is not known, or it is known but has no entry in
// kNames.
std::optional<QString> typeName(std::string_view type) {
  const auto known = knownType(type);
  if (!known) return std::nullopt;
  const auto found = std::find_if(kNames.begin(), kNames.end(),
                                  [&](const Name& entry) { return entry.id == known->id; });
  if (found == kNames.end()) return std::nullopt;
  return QString::fromUtf8(found->name);
}

QString unitText(Aggregate how, std::string_view unit, std::string_view type) {
  // A duration is shown in hours whatever unit the samples carry, so this comes before any look at
  // `unit`.
  if (how == Aggregate::duration) return QStringLiteral("小时");
  // "count" alone depends on the type: for "stepcount" it becomes "步", while a type without an
  // entry in kCountWords goes on to kUnitWords and gets "次". "count/min" is a different string and
  // skips this block.
  if (unit == "count") {
    const auto known = knownType(type);
    const auto found = std::find_if(kCountWords.begin(), kCountWords.end(), [&](const Name& entry) {
      // `known` is tested first because it may be empty; an unknown type then matches no entry.
      return known && entry.id == known->id;
    });
    if (found != kCountWords.end()) return QString::fromUtf8(found->name);
  }
  const auto word = std::find_if(kUnitWords.begin(), kUnitWords.end(),
                                 [&](const Word& entry) { return entry.unit == unit; });
  // A unit without an entry is shown as the phone sent it, escaped and held to 24 characters: one
  // of 30 keeps 23 and ends in "…".
  return word != kUnitWords.end() ? QString::fromUtf8(word->word) : phoneText(unit, 24);
}

}  // namespace dovra

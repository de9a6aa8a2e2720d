// What the window calls the sample types, and the units its charts show.

#include <algorithm>
#include <array>
#include <string_view>

#include "app/state/texts.h"  // IWYU pragma: associated
#include "app/widgets/phone_text.h"

namespace dovra {
namespace {

struct Name {
  std::string_view id;  // KnownType::id
  const char* name;
};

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

}  // namespace

std::optional<QString> typeName(std::string_view type) {
  const auto known = knownType(type);
  if (!known) return std::nullopt;
  const auto found = std::find_if(kNames.begin(), kNames.end(),
                                  [&](const Name& entry) { return entry.id == known->id; });
  if (found == kNames.end()) return std::nullopt;
  return QString::fromUtf8(found->name);
}

QString unitText(Aggregate how, std::string_view unit) {
  return how == Aggregate::duration ? QStringLiteral("小时") : phoneText(unit, 24);
}

}  // namespace dovra

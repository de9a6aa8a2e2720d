#include "reading/sample_kinds.h"

#include <algorithm>
#include <array>
#include <string>

namespace dovra {
namespace {

struct Entry {
  std::string_view key;  // lower case, without separators or prefix
  Aggregate how;
  std::string_view name;
};

using enum Aggregate;

// Keys are the type names squeezed: "StepCount", "step_count" and
// "step-count" all read "stepcount". A few short spellings share a name.
constexpr std::array kTable = std::to_array<Entry>({
    {"stepcount", sum, "步数"},
    {"steps", sum, "步数"},
    {"activeenergyburned", sum, "活动能量"},
    {"activeenergy", sum, "活动能量"},
    {"basalenergyburned", sum, "静息能量"},
    {"basalenergy", sum, "静息能量"},
    {"restingenergy", sum, "静息能量"},
    {"distancewalkingrunning", sum, "步行距离"},
    {"walkingdistance", sum, "步行距离"},
    {"walkingrunningdistance", sum, "步行距离"},
    {"distancecycling", sum, "骑行距离"},
    {"cyclingdistance", sum, "骑行距离"},
    {"distanceswimming", sum, "游泳距离"},
    {"distancewheelchair", sum, "轮椅距离"},
    {"distancedownhillsnowsports", sum, "滑雪距离"},
    {"flightsclimbed", sum, "爬楼层数"},
    {"appleexercisetime", sum, "锻炼分钟数"},
    {"exercisetime", sum, "锻炼分钟数"},
    {"exerciseminutes", sum, "锻炼分钟数"},
    {"applestandtime", sum, "站立时间"},
    {"standtime", sum, "站立时间"},
    {"applemovetime", sum, "活动时间"},
    {"swimmingstrokecount", sum, "游泳划水次数"},
    {"pushcount", sum, "轮椅推动次数"},
    {"numberoftimesfallen", sum, "摔倒次数"},
    {"dietaryenergyconsumed", sum, "膳食能量"},
    {"dietarywater", sum, "饮水量"},
    {"heartrate", range, "心率"},
    {"restingheartrate", range, "静息心率"},
    {"walkingheartrateaverage", range, "步行平均心率"},
    {"heartratevariabilitysdnn", range, "心率变异性"},
    {"heartratevariability", range, "心率变异性"},
    {"oxygensaturation", range, "血氧饱和度"},
    {"bloodoxygen", range, "血氧饱和度"},
    {"respiratoryrate", range, "呼吸频率"},
    {"bodymass", range, "体重"},
    {"height", range, "身高"},
    {"bodymassindex", range, "身体质量指数"},
    {"bodyfatpercentage", range, "体脂率"},
    {"leanbodymass", range, "去脂体重"},
    {"bodytemperature", range, "体温"},
    {"bloodpressuresystolic", range, "收缩压"},
    {"bloodpressurediastolic", range, "舒张压"},
    {"bloodglucose", range, "血糖"},
    {"vo2max", range, "最大摄氧量"},
    {"walkingspeed", range, "步行速度"},
    {"walkingsteplength", range, "步长"},
    {"environmentalaudioexposure", range, "环境音量"},
    {"headphoneaudioexposure", range, "耳机音量"},
    {"sleepanalysis", duration, "睡眠"},
    {"sleep", duration, "睡眠"},
    {"mindfulsession", duration, "正念"},
    {"applestandhour", duration, "站立小时"},
});

// The prefixes a type may carry before its own name, squeezed.
constexpr std::array<std::string_view, 5> kPrefixes = {
    "hkquantitytypeidentifier", "hkcategorytypeidentifier", "hkcorrelationtypeidentifier",
    "quantity", "category"};

std::string squeezed(std::string_view type) {
  std::string key;
  for (const char c : type) {
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    key += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return key;
}

}  // namespace

std::optional<KnownType> knownType(std::string_view type) {
  std::string key = squeezed(type);
  const auto find = [](std::string_view wanted) -> const Entry* {
    const auto it = std::find_if(kTable.begin(), kTable.end(),
                                 [&](const Entry& entry) { return entry.key == wanted; });
    return it == kTable.end() ? nullptr : &*it;
  };
  const Entry* entry = find(key);
  for (std::size_t i = 0; !entry && i < kPrefixes.size(); ++i) {
    if (key.starts_with(kPrefixes[i]))
      entry = find(std::string_view(key).substr(kPrefixes[i].size()));
  }
  if (!entry) return std::nullopt;
  return KnownType{entry->how, entry->name};
}

std::string_view readableName(std::string_view type) {
  const auto known = knownType(type);
  return known ? known->name : type;
}

Aggregate aggregateOf(std::string_view type, bool textValued) {
  if (const auto known = knownType(type)) return known->how;
  return textValued ? Aggregate::duration : Aggregate::range;
}

}  // namespace dovra

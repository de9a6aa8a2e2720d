/*
 * Pins the words the app shows for a health type and for a unit. Type texts go through typeName,
 * which yields a name or nothing. Units go through unitText, which also takes the aggregate and
 * the type, because one unit can read differently from type to type. One test walks knownTypeIds()
 * rather than a fixed table, so naming is checked against what the matching side knows.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "app/state/texts.h"
#include "reading/sample_kinds.h"

namespace dovra {
namespace {

TEST(TypeTexts, EverySpellingOfAKnownTypeHasItsReadableName) {
  // A type may come as the platform identifier, with a quantity or category prefix, or as the bare
  // name, and letter case does not matter. The whole text has to match: "quantity.heart" stops
  // short of heart_rate and "step_counter" runs past step_count, so neither gets a name.
  const struct {
    const char* type;
    std::optional<const char*> name;  // nothing: unknown, shown by its own text
  } cases[] = {
      {"HKQuantityTypeIdentifierStepCount", "步数"},
      {"step_count", "步数"},
      {"quantity.step_count", "步数"},
      {"QUANTITY.STEP_COUNT", "步数"},
      {"hkquantitytypeidentifierstepcount", "步数"},
      {"HKQuantityTypeIdentifierActiveEnergyBurned", "活动能量"},
      {"quantity.basal_energy_burned", "静息能量"},
      {"HKQuantityTypeIdentifierDistanceWalkingRunning", "步行距离"},
      {"quantity.walking_distance", "步行距离"},
      {"distance_cycling", "骑行距离"},
      {"HKQuantityTypeIdentifierDistanceSwimming", "游泳距离"},
      {"quantity.flights_climbed", "爬楼层数"},
      {"HKQuantityTypeIdentifierAppleExerciseTime", "锻炼分钟数"},
      {"HKQuantityTypeIdentifierAppleStandTime", "站立时间"},
      {"HKQuantityTypeIdentifierHeartRate", "心率"},
      {"quantity.heart_rate", "心率"},
      {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "心率变异性"},
      {"quantity.oxygen_saturation", "血氧饱和度"},
      {"respiratory_rate", "呼吸频率"},
      {"quantity.resting_heart_rate", "静息心率"},
      {"HKCategoryTypeIdentifierSleepAnalysis", "睡眠"},
      {"category.sleep_analysis", "睡眠"},
      {"HKCategoryTypeIdentifierMindfulSession", "正念"},
      // Near misses stay unknown.
      {"quantity.heart", std::nullopt},
      {"step_counter", std::nullopt},
      {"HKQuantityTypeIdentifier", std::nullopt},
      {"", std::nullopt},
      // Short spellings of one type share its name.
      {"steps", "步数"},
      {"resting_energy", "静息能量"},
      {"quantity.heart_rate_variability", "心率变异性"},
      {"sleep", "睡眠"},
      {"apple_stand_hour", "站立小时"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const std::optional<QString> name = typeName(c.type);
    // Asserted, not expected: past this line both sides hold a name or neither does, which makes
    // reading *c.name below valid.
    ASSERT_EQ(name.has_value(), c.name.has_value());
    if (name) {
      EXPECT_EQ(*name, QString::fromUtf8(*c.name));
    }
  }
}

// A type the read side learns to match is named too, each by a name of
// its own.
TEST(TypeTexts, EveryKnownTypeHasANameOfItsOwn) {
  std::set<QString> names;
  for (const std::string_view id : knownTypeIds()) {
    SCOPED_TRACE(id);
    const std::optional<QString> name = typeName(id);
    ASSERT_TRUE(name.has_value());
    // insert() gives false in second when an earlier id already took the name, so a shared name
    // fails here and is printed.
    EXPECT_TRUE(names.insert(*name).second) << name->toStdString();
  }
}

TEST(TypeTexts, UnitsReadAsPeopleSayThemAndUnknownOnesAsThePhoneSentThem) {
  // The aggregate and the type can both change the word. A duration reads as hours even when the
  // unit is "min" or empty, and "count" becomes 步 for steps, 层 for flights climbed and 次 for
  // strokes or no type.
  const struct {
    Aggregate how;
    // The escape row splits its unit into two literals because a hex escape takes every hex digit
    // after it: "\x1Bcal" in one piece would swallow the c and the a.
    const char* unit;
    const char* type;
    const char* shown;
  } cases[] = {
      {Aggregate::duration, "min", "sleep_analysis", "小时"},
      {Aggregate::duration, "", "", "小时"},
      {Aggregate::range, "count/min", "HKQuantityTypeIdentifierHeartRate", "次/分"},
      {Aggregate::sum, "count", "HKQuantityTypeIdentifierStepCount", "步"},
      {Aggregate::sum, "count", "steps", "步"},
      {Aggregate::sum, "count", "quantity.flights_climbed", "层"},
      {Aggregate::sum, "count", "HKQuantityTypeIdentifierSwimmingStrokeCount", "次"},
      {Aggregate::sum, "count", "", "次"},
      {Aggregate::sum, "kcal", "HKQuantityTypeIdentifierActiveEnergyBurned", "千卡"},
      {Aggregate::sum, "m", "HKQuantityTypeIdentifierDistanceWalkingRunning", "米"},
      {Aggregate::sum, "km", "", "千米"},
      {Aggregate::range, "%", "HKQuantityTypeIdentifierOxygenSaturation", "%"},
      {Aggregate::range, "ms", "HKQuantityTypeIdentifierHeartRateVariabilitySDNN", "毫秒"},
      {Aggregate::range, "degC", "HKQuantityTypeIdentifierBodyTemperature", "°C"},
      {Aggregate::range, "kg", "HKQuantityTypeIdentifierBodyMass", "千克"},
      {Aggregate::range, "mmHg", "", "毫米汞柱"},
      {Aggregate::sum, "min", "HKQuantityTypeIdentifierAppleExerciseTime", "分钟"},
      // Only the whole unit is a word: near misses keep the phone's text.
      {Aggregate::sum, "counts", "", "counts"},
      {Aggregate::sum, "KG", "", "KG"},
      {Aggregate::range, "", "", ""},
      // The phone's unit is phone text: a control character is escaped.
      {Aggregate::sum,
       "k\x1B"
       "cal",
       "", "k\\x1Bcal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.unit) + " of " + c.type);
    EXPECT_EQ(unitText(c.how, c.unit, c.type), QString::fromUtf8(c.shown));
  }
}

}  // namespace
}  // namespace dovra

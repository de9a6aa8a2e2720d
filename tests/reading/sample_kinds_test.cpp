#include "reading/sample_kinds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace dovra {
namespace {

TEST(SampleKinds, TheUsualSpellingsOfATypeMatch) {
  using enum Aggregate;
  const struct {
    const char* type;
    std::optional<Aggregate> how;  // nothing: unknown
    const char* name;
  } cases[] = {
      {"HKQuantityTypeIdentifierStepCount", sum, "步数"},
      {"step_count", sum, "步数"},
      {"quantity.step_count", sum, "步数"},
      {"QUANTITY.STEP_COUNT", sum, "步数"},
      {"hkquantitytypeidentifierstepcount", sum, "步数"},
      {"HKQuantityTypeIdentifierActiveEnergyBurned", sum, "活动能量"},
      {"quantity.basal_energy_burned", sum, "静息能量"},
      {"HKQuantityTypeIdentifierDistanceWalkingRunning", sum, "步行距离"},
      {"quantity.walking_distance", sum, "步行距离"},
      {"distance_cycling", sum, "骑行距离"},
      {"HKQuantityTypeIdentifierDistanceSwimming", sum, "游泳距离"},
      {"quantity.flights_climbed", sum, "爬楼层数"},
      {"HKQuantityTypeIdentifierAppleExerciseTime", sum, "锻炼分钟数"},
      {"HKQuantityTypeIdentifierAppleStandTime", sum, "站立时间"},
      {"HKQuantityTypeIdentifierHeartRate", range, "心率"},
      {"quantity.heart_rate", range, "心率"},
      {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", range, "心率变异性"},
      {"quantity.oxygen_saturation", range, "血氧饱和度"},
      {"respiratory_rate", range, "呼吸频率"},
      {"quantity.resting_heart_rate", range, "静息心率"},
      {"HKCategoryTypeIdentifierSleepAnalysis", duration, "睡眠"},
      {"category.sleep_analysis", duration, "睡眠"},
      {"HKCategoryTypeIdentifierMindfulSession", duration, "正念"},
      // Near misses stay unknown.
      {"quantity.heart", std::nullopt, ""},
      {"step_counter", std::nullopt, ""},
      {"HKQuantityTypeIdentifier", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto known = knownType(c.type);
    ASSERT_EQ(known.has_value(), c.how.has_value());
    // An unknown type goes by its own text.
    EXPECT_EQ(readableName(c.type), std::string_view(known ? c.name : c.type));
    if (!known) continue;
    EXPECT_EQ(known->how, *c.how);
    EXPECT_EQ(known->name, c.name);
  }
}

TEST(SampleKinds, UnknownTypesGoByTheirValues) {
  using enum Aggregate;
  const struct {
    const char* type;
    bool textValued;
    Aggregate how;
  } cases[] = {
      {"quantity.something_new", false, range},
      {"category.something_new", true, duration},
      // A known type keeps its own aggregate whatever its values.
      {"quantity.step_count", true, sum},
      {"category.sleep_analysis", false, duration},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(aggregateOf(c.type, c.textValued), c.how);
  }
}

}  // namespace
}  // namespace dovra

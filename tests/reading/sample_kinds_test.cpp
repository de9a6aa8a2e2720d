/*
 * Runs type names through `knownType` and `aggregateOf` to pin down how samples of a type are
 * combined: as a sum, a range or a duration. Different spellings of one type must lead to the same
 * id and aggregate, and a type not in the list falls back on whether its values are text.
 */
#include "reading/sample_kinds.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace dovra {
namespace {

TEST(SampleKinds, TheUsualSpellingsOfATypeMatch) {
  using enum Aggregate;
  // Case, underscores and the prefixes make no difference, but dropping them is not enough for
  // every row: "quantity.walking_distance" has to give "distancewalkingrunning", with other words
  // in another order. The near misses show that matching is on the whole name: "quantity.heart" is
  // too short, "step_counter" too long, and a prefix with nothing after it is no type.
  const struct {
    const char* type;
    std::optional<Aggregate> how;  // nothing: unknown
    const char* id;                // the same for every spelling of one type
  } cases[] = {
      {"HKQuantityTypeIdentifierStepCount", sum, "stepcount"},
      {"step_count", sum, "stepcount"},
      {"quantity.step_count", sum, "stepcount"},
      {"QUANTITY.STEP_COUNT", sum, "stepcount"},
      {"hkquantitytypeidentifierstepcount", sum, "stepcount"},
      {"HKQuantityTypeIdentifierActiveEnergyBurned", sum, "activeenergyburned"},
      {"quantity.basal_energy_burned", sum, "basalenergyburned"},
      {"HKQuantityTypeIdentifierDistanceWalkingRunning", sum, "distancewalkingrunning"},
      {"quantity.walking_distance", sum, "distancewalkingrunning"},
      {"distance_cycling", sum, "distancecycling"},
      {"HKQuantityTypeIdentifierDistanceSwimming", sum, "distanceswimming"},
      {"quantity.flights_climbed", sum, "flightsclimbed"},
      {"HKQuantityTypeIdentifierAppleExerciseTime", sum, "appleexercisetime"},
      {"HKQuantityTypeIdentifierAppleStandTime", sum, "applestandtime"},
      {"HKQuantityTypeIdentifierHeartRate", range, "heartrate"},
      {"quantity.heart_rate", range, "heartrate"},
      {"HKQuantityTypeIdentifierHeartRateVariabilitySDNN", range, "heartratevariabilitysdnn"},
      {"quantity.oxygen_saturation", range, "oxygensaturation"},
      {"respiratory_rate", range, "respiratoryrate"},
      {"quantity.resting_heart_rate", range, "restingheartrate"},
      {"HKCategoryTypeIdentifierSleepAnalysis", duration, "sleepanalysis"},
      {"category.sleep_analysis", duration, "sleepanalysis"},
      {"HKCategoryTypeIdentifierMindfulSession", duration, "mindfulsession"},
      // Near misses stay unknown.
      {"quantity.heart", std::nullopt, ""},
      {"step_counter", std::nullopt, ""},
      {"HKQuantityTypeIdentifier", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const auto known = knownType(c.type);
    // An assertion that ends the test, because `*c.how` below may only be read when both sides
    // hold a value. For unknown types the empty id is never compared.
    ASSERT_EQ(known.has_value(), c.how.has_value());
    if (!known) continue;
    EXPECT_EQ(known->how, *c.how);
    EXPECT_EQ(known->id, c.id);
  }
}

TEST(SampleKinds, UnknownTypesGoByTheirValues) {
  using enum Aggregate;
  // The first two rows take the fallback, text giving `duration` and other values `range`. The
  // last two set `textValued` against what the type would suggest, so they fail if the fallback is
  // asked before the list of known types.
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

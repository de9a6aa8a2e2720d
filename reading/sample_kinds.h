#pragma once

// How a sample type is summed up per day, and its readable name. Type texts
// are not fixed by the link, so the usual spellings of one type all match:
// "HKQuantityTypeIdentifierStepCount", "step_count", "quantity.step_count",
// any case.

#include <optional>
#include <string>
#include <string_view>

namespace dovra {

enum class Aggregate {
  sum,       // steps, energies, distances, flights, exercise minutes ...
  range,     // every other numeric type: minimum, average, maximum
  duration,  // text-valued types (sleep and other categories): time covered
};

struct KnownType {
  Aggregate how;
  std::string_view name;  // 步数, 心率, ...
};

// Nothing for a type the table does not know.
std::optional<KnownType> knownType(std::string_view type);

// The readable name of a known type, else `type` itself (a view of it).
std::string_view readableName(std::string_view type);

// The aggregate of a type: the table's for a known one; otherwise duration
// when its samples carry text values and no numbers, range when not.
Aggregate aggregateOf(std::string_view type, bool textValued);

}  // namespace dovra

#pragma once

// How a sample type is summed up per day, and which known type a type text
// is. Type texts are not fixed by the link, so the usual spellings of one
// type all match: "HKQuantityTypeIdentifierStepCount", "step_count",
// "quantity.step_count", any case. What a type is called is the window's
// word (app/state/texts.h).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dovra {

enum class Aggregate {
  sum,       // steps, energies, distances, flights, exercise minutes ...
  range,     // every other numeric type: minimum, average, maximum
  duration,  // text-valued types (sleep and other categories): time covered
};

struct KnownType {
  Aggregate how;
  // The same for every spelling of one type: its first spelling squeezed
  // to lower case without separators or prefix ("stepcount", "heartrate").
  std::string_view id;
};

// Nothing for a type the table does not know.
std::optional<KnownType> knownType(std::string_view type);

// Every id knownType gives, once each, in the table's order; each id is a
// spelling of its own type.
std::vector<std::string_view> knownTypeIds();

// The aggregate of a type: the table's for a known one; otherwise duration
// when its samples carry text values and no numbers, range when not.
Aggregate aggregateOf(std::string_view type, bool textValued);

}  // namespace dovra

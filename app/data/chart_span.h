#pragma once

// The spans the trends tab offers, and the days each covers for one type.
// Pure functions of their arguments and the process time zone; any thread.

#include <optional>
#include <utility>

#include "reading/series.h"

namespace dovra {

// The spans a chart offers, in days; 0 is everything stored.
inline constexpr int kSpans[] = {7, 30, 90, 365, 0};

// The local days [from, to) that `spanDays` days cover, up to the day of
// `type`'s last sample when that is before `today`, else up to the day of
// `today`; for 0, from the first to the last sample of `type`, or nothing
// when it has no parsed time.
std::optional<std::pair<Millis, Millis>> spanOf(int spanDays, Millis today, const TypeInfo& type);
// spanOf, or the day of `today` when that gives nothing.
std::pair<Millis, Millis> chartSpan(int spanDays, Millis today, const TypeInfo& type);

}  // namespace dovra

/*
 * Maps the many spellings of a sample type to one table row, which gives both how its days are
 * added up and a shared id. A type text is first squeezed to lower case without separators, then
 * looked up whole, then again with a known prefix cut off. The aggregate choice goes through the
 * same lookup and falls back on the kind of values only when no row matches. The table is constant
 * and nothing is cached between calls, so calls share no mutable state.
 */
#include "reading/sample_kinds.h"

#include <algorithm>
#include <array>
#include <string>

namespace dovra {
namespace {

struct Entry {
  // Must be written already squeezed: the lookup compares it byte for byte with a squeezed text,
  // so a key such as "step_count" would never match.
  std::string_view key;  // lower case, without separators or prefix
  // Taken from the row that matched, not from the row its id names, so rows sharing an id must
  // repeat the same aggregate.
  Aggregate how;
  std::string_view id;  // the key of the type's first spelling
};

using enum Aggregate;

// Keys are the type names squeezed: "StepCount", "step_count" and
// "step-count" all read "stepcount". A few short spellings are one type,
// and share its id.
constexpr std::array kTable = std::to_array<Entry>({
    {"stepcount", sum, "stepcount"},
    {"steps", sum, "stepcount"},
    {"activeenergyburned", sum, "activeenergyburned"},
    {"activeenergy", sum, "activeenergyburned"},
    {"basalenergyburned", sum, "basalenergyburned"},
    {"basalenergy", sum, "basalenergyburned"},
    {"restingenergy", sum, "basalenergyburned"},
    {"distancewalkingrunning", sum, "distancewalkingrunning"},
    {"walkingdistance", sum, "distancewalkingrunning"},
    {"walkingrunningdistance", sum, "distancewalkingrunning"},
    {"distancecycling", sum, "distancecycling"},
    {"cyclingdistance", sum, "distancecycling"},
    {"distanceswimming", sum, "distanceswimming"},
    {"distancewheelchair", sum, "distancewheelchair"},
    {"distancedownhillsnowsports", sum, "distancedownhillsnowsports"},
    {"flightsclimbed", sum, "flightsclimbed"},
    {"appleexercisetime", sum, "appleexercisetime"},
    {"exercisetime", sum, "appleexercisetime"},
    {"exerciseminutes", sum, "appleexercisetime"},
    {"applestandtime", sum, "applestandtime"},
    {"standtime", sum, "applestandtime"},
    {"applemovetime", sum, "applemovetime"},
    {"swimmingstrokecount", sum, "swimmingstrokecount"},
    {"pushcount", sum, "pushcount"},
    {"numberoftimesfallen", sum, "numberoftimesfallen"},
    {"dietaryenergyconsumed", sum, "dietaryenergyconsumed"},
    {"dietarywater", sum, "dietarywater"},
    {"heartrate", range, "heartrate"},
    {"restingheartrate", range, "restingheartrate"},
    {"walkingheartrateaverage", range, "walkingheartrateaverage"},
    {"heartratevariabilitysdnn", range, "heartratevariabilitysdnn"},
    {"heartratevariability", range, "heartratevariabilitysdnn"},
    {"oxygensaturation", range, "oxygensaturation"},
    {"bloodoxygen", range, "oxygensaturation"},
    {"respiratoryrate", range, "respiratoryrate"},
    {"bodymass", range, "bodymass"},
    {"height", range, "height"},
    {"bodymassindex", range, "bodymassindex"},
    {"bodyfatpercentage", range, "bodyfatpercentage"},
    {"leanbodymass", range, "leanbodymass"},
    {"bodytemperature", range, "bodytemperature"},
    {"bloodpressuresystolic", range, "bloodpressuresystolic"},
    {"bloodpressurediastolic", range, "bloodpressurediastolic"},
    {"bloodglucose", range, "bloodglucose"},
    {"vo2max", range, "vo2max"},
    {"walkingspeed", range, "walkingspeed"},
    {"walkingsteplength", range, "walkingsteplength"},
    {"environmentalaudioexposure", range, "environmentalaudioexposure"},
    {"headphoneaudioexposure", range, "headphoneaudioexposure"},
    {"sleepanalysis", duration, "sleepanalysis"},
    {"sleep", duration, "sleepanalysis"},
    {"mindfulsession", duration, "mindfulsession"},
    {"applestandhour", duration, "applestandhour"},
});

// The prefixes a type may carry before its own name, squeezed.
constexpr std::array<std::string_view, 5> kPrefixes = {
    "hkquantitytypeidentifier", "hkcategorytypeidentifier", "hkcorrelationtypeidentifier",
    "quantity", "category"};

std::string squeezed(std::string_view type) {
  std::string key;
  for (const char c : type) {
    // Only these four separators are dropped; any other byte, such as a slash or a tab, stays in
    // the key and keeps it from matching.
    if (c == '_' || c == '-' || c == '.' || c == ' ') continue;
    // ASCII letters only, by hand, so the result does not depend on the locale and bytes of UTF-8
    // text pass through unchanged.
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
  // Runs only when the whole key has no row. "quantity.step_count" squeezes to
  // "quantitystepcount", which is no key; cutting "quantity" leaves "stepcount", which is. One
  // prefix at most is cut, and a prefix whose remainder is unknown does not end the search.
  for (std::size_t i = 0; !entry && i < kPrefixes.size(); ++i) {
    if (key.starts_with(kPrefixes[i]))
      entry = find(std::string_view(key).substr(kPrefixes[i].size()));
  }
  if (!entry) return std::nullopt;
  // The id views a string literal in the table, so it stays valid after `key` and the caller's
  // text are gone.
  return KnownType{entry->how, entry->id};
}

std::vector<std::string_view> knownTypeIds() {
  std::vector<std::string_view> ids;
  for (const Entry& entry : kTable) {
    // Several rows share an id ("stepcount" and "steps"), so an id is added only at its first row,
    // which keeps the table's order.
    if (std::find(ids.begin(), ids.end(), entry.id) == ids.end()) ids.push_back(entry.id);
  }
  return ids;
}

Aggregate aggregateOf(std::string_view type, bool textValued) {
  // The table wins over the values: "heart_rate" stays a range even when `textValued` is true.
  if (const auto known = knownType(type)) return known->how;
  return textValued ? Aggregate::duration : Aggregate::range;
}

}  // namespace dovra

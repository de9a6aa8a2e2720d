#pragma once

// The series the day cache answers with: per sample type, its buckets of
// local days (or weeks, or months after rollUp), and the type list.
//
// Times: instants are milliseconds since the epoch (UTC). Days are local days
// of the computer's time zone, named by the instant of their local midnight.
//
// Pure values and functions; rollUp and grainFor read the process time zone
// through the C library and are safe from any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reading/sample_kinds.h"

namespace dovra {

using Millis = std::int64_t;  // since the epoch, UTC

struct TypeInfo {
  std::string type;  // as stored, from the phone: show it escaped
  Aggregate how = Aggregate::range;
  std::int64_t count = 0;                       // samples
  std::optional<Millis> firstStart, lastStart;  // parsed start times
  std::string unit;                             // the most common unit; empty when none
};

// One local day (or week, or month after rollUp) of one type.
struct Bucket {
  Millis start = 0;  // local midnight of its first day
  Millis end = 0;    // local midnight after its last day (23/24/25 h per day)
  std::int64_t samples = 0;
  // sum: the largest source's sum (value), with every source's sum in
  //      `sources`, largest first (a phone and a watch both count steps,
  //      so adding them would count twice; samples without a source name
  //      are one more source, named "");
  // range: minimum, average (value) and maximum;
  // duration: milliseconds covered (value), samples counted on the day
  //      they end.
  // For sum and duration, min and max equal value. For range, `samples`
  // counts the samples with a value, so that averages roll up weighted.
  double value = 0, min = 0, max = 0;
  std::vector<std::pair<std::string, double>> sources;
};

// Phones: a phone is the device text of the batches it sends, exactly as
// sent ("" when a batch carries none); two phones sending the same text are
// one. A sample belongs to the phone of the batch that last wrote it.
// Nothing, where a phone is asked for, means every phone.
using PhoneChoice = std::optional<std::string>;

// One phone's buckets, within a series of every phone.
struct PhoneBuckets {
  std::string phone;  // the device text, from the phone: show it escaped
  std::vector<Bucket> buckets;
};

struct Series {
  std::string type;
  Aggregate how = Aggregate::range;
  std::string unit;
  // Oldest first; days without samples absent. For one phone, that phone's
  // days. For every phone: when a single phone has days in the span, its
  // days as they are; else a sum type's days added across phones
  // (addPhones), and none for a range or duration type, since averages and
  // sleep of different people do not combine.
  std::vector<Bucket> buckets;
  // For every phone: each phone's own days, phones in name order, only the
  // phones with days in the span. Empty when one phone was asked for.
  std::vector<PhoneBuckets> phones;
  std::int64_t unparsed = 0;  // samples left out: their time did not parse
};

// A series of `type` with no buckets.
Series emptySeries(const std::string& type);

enum class Grain { day, week, month };

// Days, then weeks, then months, so that [from, to) has at most about
// `maxPoints` buckets.
Grain grainFor(Millis from, Millis to, int maxPoints = 400);
// Merges daily buckets into weeks (starting Monday) or months, as the
// aggregate asks (sums add per source, ranges combine, durations add); days
// stay as they are.
std::vector<Bucket> rollUp(std::vector<Bucket> days, Aggregate how, Grain grain);
// A sum type's buckets of several phones added, bucket by bucket (buckets of
// the same start): value, min and max the sum of the phones' values (each
// phone's own largest source), `sources` each phone's value under its
// phone's name, largest first. Roll each phone up first, then add.
std::vector<Bucket> addPhones(const std::vector<PhoneBuckets>& phones);

}  // namespace dovra

#include <simdjson.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "link/records.h"

// Reading with simdjson's On-Demand API: values are read straight from the
// text as the records need them, with no tree of the whole document. Every
// member is still read and checked, so what is accepted and refused is what
// a parser that builds a tree accepts and refuses.

namespace dovra {
namespace {

namespace od = simdjson::ondemand;

// On-Demand has no nesting limit of its own; the one the reader keeps is the
// DOM parser's, so a document refused before for its depth still is.
static_assert(kMaxJsonNesting == simdjson::DEFAULT_MAX_DEPTH);

// A member whose value is valid JSON of the wrong type or shape. It is
// thrown only once that value has been read to its end, so the reader of the
// enclosing object or list can go on; a later member of the same name may
// still replace it. Anything else wrong with the text throws JsonError, and
// the whole document is refused.
class Mismatch : public JsonError {
 public:
  Mismatch(std::string_view key, std::string_view problem) : JsonError(describe(key, problem)) {}

 private:
  // Appended piece by piece: g++ 12 warns about "literal" + std::string.
  static std::string describe(std::string_view key, std::string_view problem) {
    std::string text = "\"";
    text.append(key).append("\" ").append(problem);
    return text;
  }
};

template <class T>
T checked(simdjson::simdjson_result<T>&& result) {
  T value{};
  if (auto error = std::move(result).get(value)) throw JsonError(simdjson::error_message(error));
  return value;
}

void enter(int depth) {
  if (depth > kMaxJsonNesting) throw JsonError("objects and lists nested too deeply");
}

// Whether `value` is null, reading it if so.
bool isNull(od::value& value) {
  if (checked(value.type()) != od::json_type::null) return false;
  if (!checked(value.is_null())) throw JsonError("invalid literal");
  return true;
}

// The nearest double to the text of a number. from_chars does not say which
// way a number is out of range: `rough`, get_double()'s value for it, tells
// one too large (refused) from one too small for a double, whose nearest
// double is zero of its sign.
double nearest(std::string_view token, double rough) {
  double number = 0;
  const auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), number);
  if (error != std::errc::result_out_of_range) return number;
  if (std::abs(rough) >= 1) throw JsonError("a number beyond the range of a double");
  return token.front() == '-' ? -0.0 : 0.0;
}

// Any JSON number as the nearest double; refuses text that is no JSON
// number and numbers beyond the range of a double (1e400). Integers within
// 64 bits convert as integers (-0 to 0). For the others get_number() fails
// (2^64) or, in this release, gives 0 (a fraction or an exponent with more
// than 19 significant digits); get_double() checks their text and range,
// but is off in the last digits for some, so from_chars gives the value.
double readNumber(od::value& value) {
  const std::string_view token = value.raw_json_token();
  od::number number;
  if (checked(value.get_number_type()) != od::number_type::floating_point_number &&
      !value.get_number().get(number)) {
    return number.as_double();
  }
  return nearest(token, checked(value.get_double()));
}

// Reads a value to its end and checks that it is valid JSON: strings are
// unescaped, numbers converted, keys included. Used for members no record
// takes and for values of the wrong type, so that reading checks all of
// the document, as a parser that builds a tree would.
void validate(od::value value, int depth) {
  switch (checked(value.type())) {
    case od::json_type::object:
      enter(depth);
      for (auto result : checked(value.get_object())) {
        od::field member = checked(std::move(result));
        checked(member.unescaped_key());
        validate(member.value(), depth + 1);
      }
      break;
    case od::json_type::array:
      enter(depth);
      for (auto item : checked(value.get_array())) validate(checked(std::move(item)), depth + 1);
      break;
    case od::json_type::string:
      checked(value.get_string());
      break;
    case od::json_type::number:
      readNumber(value);
      break;
    case od::json_type::boolean:
      checked(value.get_bool());
      break;
    case od::json_type::null:
      isNull(value);
      break;
  }
}

// Returns when `value` is of `type`; otherwise reads it to its end and
// throws Mismatch.
void expect(od::value& value, od::json_type type, std::string_view key, int depth,
            std::string_view problem) {
  if (checked(value.type()) == type) return;
  validate(value, depth);
  throw Mismatch(key, problem);
}

od::object asObject(od::value value, std::string_view key, int depth, std::string_view problem) {
  expect(value, od::json_type::object, key, depth, problem);
  enter(depth);
  return checked(value.get_object());
}

// How a field reads its value: one specialisation per field type.
template <class T>
T read(od::value value, std::string_view key, int depth);

template <>
std::string read<std::string>(od::value value, std::string_view key, int depth) {
  expect(value, od::json_type::string, key, depth, "is not a string");
  return std::string(checked(value.get_string()));
}

template <>
bool read<bool>(od::value value, std::string_view key, int depth) {
  expect(value, od::json_type::boolean, key, depth, "is not a Boolean");
  return checked(value.get_bool());
}

template <>
double read<double>(od::value value, std::string_view key, int depth) {
  expect(value, od::json_type::number, key, depth, "is not a number");
  return readNumber(value);
}

// A count is a JSON integer within int64. A number written with a fraction
// or an exponent (5.0, 1e3) is refused: it has already been rounded to a
// double, and whether it fitted can no longer be told exactly. An integer
// beyond int64 is valid JSON of the wrong range, like a fraction.
template <>
std::int64_t read<std::int64_t>(od::value value, std::string_view key, int depth) {
  expect(value, od::json_type::number, key, depth, "is not a number");
  std::int64_t count = 0;
  if (checked(value.get_number_type()) != od::number_type::signed_integer ||
      value.get_int64().get(count)) {
    validate(value, depth);
    throw Mismatch(key, "is not an integer in range");
  }
  return count;
}

// A repeated key within metadata: the last one wins.
template <>
Metadata read<Metadata>(od::value value, std::string_view key, int depth) {
  Metadata metadata;
  bool mismatch = false;
  for (auto result : asObject(value, key, depth, "is not an object")) {
    od::field member = checked(std::move(result));
    const std::string_view name = checked(member.unescaped_key());
    od::value item = member.value();
    if (mismatch || checked(item.type()) != od::json_type::string) {
      validate(item, depth + 1);
      mismatch = true;
      continue;
    }
    metadata.insert_or_assign(std::string(name), std::string(checked(item.get_string())));
  }
  if (mismatch) throw Mismatch(key, "holds a non-string");
  return metadata;
}

// One field of a record being read: the value of the last member with its
// name, nothing (no such member, or null), or why that member did not fit.
template <class T>
class Slot {
 public:
  explicit Slot(std::string_view name) : name_(name) {}

  // Reads `value` when `key` names this field.
  bool offer(std::string_view key, od::value& value, int depth) {
    if (key != name_) return false;
    value_.reset();
    mismatch_.reset();
    if (isNull(value)) return true;
    try {
      value_ = read<T>(value, name_, depth);
    } catch (const Mismatch& mismatch) {
      mismatch_ = mismatch;
    }
    return true;
  }

  std::optional<T> optional() && {
    if (mismatch_) throw *mismatch_;
    return std::move(value_);
  }

  T required() && {
    std::optional<T> value = std::move(*this).optional();
    if (!value) throw Mismatch(name_, "is missing or null");
    return std::move(*value);
  }

 private:
  std::string_view name_;
  std::optional<T> value_;
  std::optional<Mismatch> mismatch_;
};

// Every member is read in turn: a record's own into its slots, any other
// only validated. Throws Mismatch when the record is not complete.
template <class Slots>
auto readRecord(od::object object, int depth) {
  Slots slots;
  for (auto result : object) {
    od::field member = checked(std::move(result));
    const std::string_view key = checked(member.unescaped_key());
    od::value value = member.value();
    const bool taken = std::apply(
        [&](auto&... slot) { return (slot.offer(key, value, depth + 1) || ...); }, slots.all());
    if (!taken) validate(value, depth + 1);
  }
  return std::move(slots).take();
}

struct SampleSlots {
  Slot<std::string> uuid{"uuid"}, type{"type"}, startAt{"start_at"}, endAt{"end_at"};
  Slot<double> value{"value"};
  Slot<std::string> valueText{"value_text"}, unit{"unit"}, sourceName{"source_name"},
      sourceBundle{"source_bundle"}, deviceName{"device_name"};
  Slot<Metadata> metadata{"metadata"};

  auto all() {
    return std::tie(uuid, type, startAt, endAt, value, valueText, unit, sourceName, sourceBundle,
                    deviceName, metadata);
  }
  SyncSample take() && {
    return SyncSample{
        .uuid = std::move(uuid).required(),
        .type = std::move(type).required(),
        .startAt = std::move(startAt).required(),
        .endAt = std::move(endAt).required(),
        .value = std::move(value).optional(),
        .valueText = std::move(valueText).optional(),
        .unit = std::move(unit).optional(),
        .sourceName = std::move(sourceName).optional(),
        .sourceBundle = std::move(sourceBundle).optional(),
        .deviceName = std::move(deviceName).optional(),
        .metadata = std::move(metadata).required(),
    };
  }
};

struct DeletedSlots {
  Slot<std::string> uuid{"uuid"}, type{"type"};

  auto all() { return std::tie(uuid, type); }
  DeletedSample take() && {
    return DeletedSample{.uuid = std::move(uuid).required(), .type = std::move(type).optional()};
  }
};

// After the first item that does not fit, the rest of the list is only
// validated, and the list is refused once it has been read to its end.
template <class Slots>
auto readList(od::value value, std::string_view key, int depth) {
  expect(value, od::json_type::array, key, depth, "is not a list");
  enter(depth);
  // No reserve: the number of items is not known before they are read.
  std::vector<decltype(std::declval<Slots>().take())> items;
  std::optional<Mismatch> mismatch;
  for (auto result : checked(value.get_array())) {
    od::value item = checked(std::move(result));
    if (mismatch) {
      validate(item, depth + 1);
      continue;
    }
    try {
      items.push_back(
          readRecord<Slots>(asObject(item, key, depth + 1, "holds a non-object"), depth + 1));
    } catch (const Mismatch& refused) {
      mismatch = refused;
      items = {};
    }
  }
  if (mismatch) throw *mismatch;
  return items;
}

template <>
std::vector<SyncSample> read<std::vector<SyncSample>>(od::value value, std::string_view key,
                                                      int depth) {
  return readList<SampleSlots>(value, key, depth);
}

template <>
std::vector<DeletedSample> read<std::vector<DeletedSample>>(od::value value, std::string_view key,
                                                            int depth) {
  return readList<DeletedSlots>(value, key, depth);
}

struct BatchSlots {
  Slot<std::string> schema{"schema"}, batchId{"batch_id"}, device{"device"}, sentAt{"sent_at"};
  Slot<std::vector<SyncSample>> samples{"samples"};
  Slot<std::vector<DeletedSample>> deleted{"deleted"};

  auto all() { return std::tie(schema, batchId, device, sentAt, samples, deleted); }
  SyncBatch take() && {
    return SyncBatch{
        .schema = std::move(schema).required(),
        .batchId = std::move(batchId).required(),
        .device = std::move(device).required(),
        .sentAt = std::move(sentAt).required(),
        .samples = std::move(samples).required(),
        .deleted = std::move(deleted).required(),
    };
  }
};

struct ResponseSlots {
  Slot<bool> ok{"ok"};
  Slot<std::string> batchId{"batch_id"};
  Slot<std::int64_t> samples{"samples"}, deleted{"deleted"};
  Slot<std::string> error{"error"};

  auto all() { return std::tie(ok, batchId, samples, deleted, error); }
  IngestResponse take() && {
    return IngestResponse{
        .ok = std::move(ok).required(),
        .batchId = std::move(batchId).optional(),
        .samples = std::move(samples).optional(),
        .deleted = std::move(deleted).optional(),
        .error = std::move(error).optional(),
    };
  }
};

// On-Demand reads up to SIMDJSON_PADDING bytes past the end of its input, so
// it reads a padded copy, never the caller's bytes. Stage one checks the
// whole text for UTF-8 and unescaped control characters before any member
// is read. Empty input is refused first, since an empty span may carry a
// null pointer.
template <class Slots>
auto readDocument(ByteView json) {
  if (json.empty()) throw JsonError("empty input");
  const simdjson::padded_string padded(reinterpret_cast<const char*>(json.data()), json.size());
  od::parser parser;
  od::document document = checked(parser.iterate(padded));
  od::object object;
  if (document.get_object().get(object)) throw JsonError("the document is not an object");
  auto record = readRecord<Slots>(object, 1);
  // Reading stops at the object's closing brace; anything after it is refused.
  const char* rest = nullptr;
  if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) {
    throw JsonError("content after the object");
  }
  return record;
}

}  // namespace

template <>
SyncBatch decode<SyncBatch>(ByteView json) {
  return readDocument<BatchSlots>(json);
}

template <>
SyncSample decode<SyncSample>(ByteView json) {
  return readDocument<SampleSlots>(json);
}

template <>
DeletedSample decode<DeletedSample>(ByteView json) {
  return readDocument<DeletedSlots>(json);
}

template <>
IngestResponse decode<IngestResponse>(ByteView json) {
  return readDocument<ResponseSlots>(json);
}

}  // namespace dovra

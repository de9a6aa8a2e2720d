#include "link/records.h"

#include <cmath>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace dovra {
namespace {

namespace dom = simdjson::dom;
using nlohmann::ordered_json;

[[noreturn]] void fail(std::string_view key, std::string_view problem) {
  throw JsonError("\"" + std::string(key) + "\" " + std::string(problem));
}

// The value of the last member named `key`, so that a repeated key behaves
// as it does in metadata: the last one wins. Null counts as missing. Objects
// are scanned once per key; a record names at most eleven keys, so reading
// stays linear in the size of the input.
std::optional<dom::element> lookup(dom::object object, std::string_view key) {
  std::optional<dom::element> found;
  for (dom::key_value_pair member : object) {
    if (member.key == key) found = member.value;
  }
  if (found && found->is_null()) return std::nullopt;
  return found;
}

template <class Read>
auto requiredField(dom::object object, std::string_view key, Read read) {
  std::optional<dom::element> value = lookup(object, key);
  if (!value) fail(key, "is missing or null");
  return read(*value, key);
}

template <class Read>
auto optionalField(dom::object object, std::string_view key, Read read)
    -> std::optional<decltype(read(dom::element{}, key))> {
  std::optional<dom::element> value = lookup(object, key);
  if (!value) return std::nullopt;
  return read(*value, key);
}

std::string asText(dom::element value, std::string_view key) {
  std::string_view text;
  if (value.get_string().get(text)) fail(key, "is not a string");
  return std::string(text);
}

bool asBool(dom::element value, std::string_view key) {
  bool flag = false;
  if (value.get_bool().get(flag)) fail(key, "is not a Boolean");
  return flag;
}

// Any JSON number: integers of either sign convert to the nearest double.
double asNumber(dom::element value, std::string_view key) {
  double number = 0;
  if (value.get_double().get(number)) fail(key, "is not a number");
  return number;
}

// A count is a JSON integer within int64. A number written with a fraction
// or an exponent (5.0, 1e3) is refused: it has already been rounded to a
// double, and whether it fitted can no longer be told exactly. Integers
// beyond 64 bits never get this far; the parser refuses them.
std::int64_t asCount(dom::element value, std::string_view key) {
  std::int64_t count = 0;
  if (value.get_int64().get(count)) fail(key, "is not an integer in range");
  return count;
}

Metadata asMetadata(dom::element value, std::string_view key) {
  dom::object object;
  if (value.get_object().get(object)) fail(key, "is not an object");
  Metadata metadata;
  for (dom::key_value_pair member : object) {
    std::string_view text;
    if (member.value.get_string().get(text)) fail(key, "holds a non-string");
    metadata.insert_or_assign(std::string(member.key), std::string(text));
  }
  return metadata;
}

dom::object asObject(dom::element value, std::string_view key) {
  dom::object object;
  if (value.get_object().get(object)) fail(key, "is not an object");
  return object;
}

SyncSample readSample(dom::object o) {
  return SyncSample{
      .uuid = requiredField(o, "uuid", asText),
      .type = requiredField(o, "type", asText),
      .startAt = requiredField(o, "start_at", asText),
      .endAt = requiredField(o, "end_at", asText),
      .value = optionalField(o, "value", asNumber),
      .valueText = optionalField(o, "value_text", asText),
      .unit = optionalField(o, "unit", asText),
      .sourceName = optionalField(o, "source_name", asText),
      .sourceBundle = optionalField(o, "source_bundle", asText),
      .deviceName = optionalField(o, "device_name", asText),
      .metadata = requiredField(o, "metadata", asMetadata),
  };
}

DeletedSample readDeleted(dom::object o) {
  return DeletedSample{
      .uuid = requiredField(o, "uuid", asText),
      .type = optionalField(o, "type", asText),
  };
}

template <auto ReadItem>
auto asList(dom::element value, std::string_view key) {
  dom::array array;
  if (value.get_array().get(array)) fail(key, "is not a list");
  // No reserve from the array's size: a long list of non-objects would
  // allocate records for items that are then refused.
  std::vector<decltype(ReadItem(dom::object{}))> items;
  for (dom::element item : array) {
    dom::object object;
    if (item.get_object().get(object)) fail(key, "holds a non-object");
    items.push_back(ReadItem(object));
  }
  return items;
}

SyncBatch readBatch(dom::object o) {
  return SyncBatch{
      .schema = requiredField(o, "schema", asText),
      .batchId = requiredField(o, "batch_id", asText),
      .device = requiredField(o, "device", asText),
      .sentAt = requiredField(o, "sent_at", asText),
      .samples = requiredField(o, "samples", asList<readSample>),
      .deleted = requiredField(o, "deleted", asList<readDeleted>),
  };
}

IngestResponse readResponse(dom::object o) {
  return IngestResponse{
      .ok = requiredField(o, "ok", asBool),
      .batchId = optionalField(o, "batch_id", asText),
      .samples = optionalField(o, "samples", asCount),
      .deleted = optionalField(o, "deleted", asCount),
      .error = optionalField(o, "error", asText),
  };
}

// The parser copies the input into its own padded buffer (the `true`), so it
// never reads past the caller's bytes. It checks the whole document,
// UTF-8 included, and refuses nesting deeper than its default limit. Empty
// input is refused first, since an empty span may carry a null pointer.
template <class Read>
auto readDocument(ByteView json, Read read) {
  if (json.empty()) throw JsonError("empty input");
  dom::parser parser;
  dom::element root;
  if (auto error = parser.parse(json.data(), json.size(), true).get(root)) {
    throw JsonError(simdjson::error_message(error));
  }
  return read(asObject(root, "document"));
}

ordered_json number(double value) {
  if (!std::isfinite(value)) {
    throw JsonError("a non-finite number has no JSON form");
  }
  return value;
}

template <class T>
void putOptional(ordered_json& object, const char* key,
                 const std::optional<T>& value) {
  if (value) object[key] = *value;
}

// Built in one go from the map, which is already sorted and free of
// duplicates: inserting member by member would search the ordered object
// linearly each time.
ordered_json toJson(const Metadata& metadata) {
  return ordered_json::object_t(metadata.begin(), metadata.end());
}

ordered_json toJson(const SyncSample& sample) {
  ordered_json object = ordered_json::object();
  object["uuid"] = sample.uuid;
  object["type"] = sample.type;
  if (sample.value) object["value"] = number(*sample.value);
  putOptional(object, "unit", sample.unit);
  object["metadata"] = toJson(sample.metadata);
  object["start_at"] = sample.startAt;
  object["end_at"] = sample.endAt;
  putOptional(object, "value_text", sample.valueText);
  putOptional(object, "source_name", sample.sourceName);
  putOptional(object, "source_bundle", sample.sourceBundle);
  putOptional(object, "device_name", sample.deviceName);
  return object;
}

ordered_json toJson(const DeletedSample& deleted) {
  ordered_json object = ordered_json::object();
  object["uuid"] = deleted.uuid;
  putOptional(object, "type", deleted.type);
  return object;
}

template <class Item>
ordered_json toJson(const std::vector<Item>& items) {
  ordered_json::array_t array;
  array.reserve(items.size());
  for (const Item& item : items) array.push_back(toJson(item));
  return array;
}

ordered_json toJson(const SyncBatch& batch) {
  ordered_json object = ordered_json::object();
  object["schema"] = batch.schema;
  object["device"] = batch.device;
  object["samples"] = toJson(batch.samples);
  object["deleted"] = toJson(batch.deleted);
  object["batch_id"] = batch.batchId;
  object["sent_at"] = batch.sentAt;
  return object;
}

ordered_json toJson(const IngestResponse& response) {
  ordered_json object = ordered_json::object();
  object["ok"] = response.ok;
  putOptional(object, "samples", response.samples);
  putOptional(object, "deleted", response.deleted);
  putOptional(object, "error", response.error);
  putOptional(object, "batch_id", response.batchId);
  return object;
}

// Strings are checked for UTF-8 only while dumping; the writer's type_error
// is the one way a well-formed record can fail there.
Bytes dump(const ordered_json& json) {
  try {
    std::string text = json.dump();
    return Bytes(text.begin(), text.end());
  } catch (const ordered_json::type_error& error) {
    throw JsonError(error.what());
  }
}

}  // namespace

template <>
SyncBatch decode<SyncBatch>(ByteView json) {
  return readDocument(json, readBatch);
}

template <>
SyncSample decode<SyncSample>(ByteView json) {
  return readDocument(json, readSample);
}

template <>
DeletedSample decode<DeletedSample>(ByteView json) {
  return readDocument(json, readDeleted);
}

template <>
IngestResponse decode<IngestResponse>(ByteView json) {
  return readDocument(json, readResponse);
}

Bytes encode(const SyncBatch& batch) { return dump(toJson(batch)); }
Bytes encode(const SyncSample& sample) { return dump(toJson(sample)); }
Bytes encode(const DeletedSample& deleted) { return dump(toJson(deleted)); }
Bytes encode(const IngestResponse& response) { return dump(toJson(response)); }
Bytes encode(const Metadata& metadata) { return dump(toJson(metadata)); }

}  // namespace dovra

/*
 * Encodes sync records, metadata and ingest responses as compact JSON bytes. Each encode() builds
 * an ordered tree with a toJson() overload, then passes it to dump(), which writes the text. The
 * tree keeps insertion order, so the order of the assignments is the order of the keys in the
 * output. A non-finite sample value or invalid UTF-8 surfaces as JsonError.
 */
#include "link/records.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

namespace dovra {
namespace {

using nlohmann::ordered_json;

ordered_json number(double value) {
  // The library would write NaN or infinity as null without complaint, so the value is stopped
  // here.
  if (!std::isfinite(value)) {
    throw JsonError("a non-finite number has no JSON form");
  }
  return value;
}

template <class T>
void putOptional(ordered_json& object, const char* key, const std::optional<T>& value) {
  // An absent value leaves the key out instead of writing null; a present but empty string is
  // still written.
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
  // Goes through number() rather than putOptional(), which would skip the finite check.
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
  // An empty vector stays an empty array, so a batch without deletions still carries "deleted":[].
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
    // Without arguments dump() adds no whitespace and refuses invalid UTF-8 rather than replacing
    // it.
    std::string text = json.dump();
    return Bytes(text.begin(), text.end());
  } catch (const ordered_json::type_error& error) {
    // Rethrown so that callers see the same exception type as from number().
    throw JsonError(error.what());
  }
}

}  // namespace

Bytes encode(const SyncBatch& batch) { return dump(toJson(batch)); }
Bytes encode(const SyncSample& sample) { return dump(toJson(sample)); }
Bytes encode(const DeletedSample& deleted) { return dump(toJson(deleted)); }
Bytes encode(const IngestResponse& response) { return dump(toJson(response)); }
Bytes encode(const Metadata& metadata) { return dump(toJson(metadata)); }

}  // namespace dovra

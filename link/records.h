#pragma once

// The records of the sync vocabulary and their JSON form. This header,
// records_read.cpp and records.cpp (writing) are the only places that know
// JSON.
//
// The records are plain values: aggregates initialised in field order
// (designated initialisers read best); optional fields default to no value.

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/bytes.h"

namespace dovra {

using Metadata = std::map<std::string, std::string>;

inline constexpr const char* kBatchSchema = "health-sync/v1";

// Reading refuses a document whose objects and lists nest deeper than this,
// the document's own object counting as one, even inside a key no record
// takes: a bound on what hostile input can make the reader do.
inline constexpr int kMaxJsonNesting = 1024;

struct SyncSample {
  std::string uuid{};
  std::string type{};
  std::string startAt{};
  std::string endAt{};
  std::optional<double> value{};
  std::optional<std::string> valueText{};
  std::optional<std::string> unit{};
  std::optional<std::string> sourceName{};
  std::optional<std::string> sourceBundle{};
  std::optional<std::string> deviceName{};
  Metadata metadata{};

  bool operator==(const SyncSample&) const = default;
};

struct DeletedSample {
  std::string uuid{};
  std::optional<std::string> type{};

  bool operator==(const DeletedSample&) const = default;
};

struct SyncBatch {
  std::string schema = kBatchSchema;
  std::string batchId{};
  std::string device{};
  std::string sentAt{};
  std::vector<SyncSample> samples{};
  std::vector<DeletedSample> deleted{};

  bool operator==(const SyncBatch&) const = default;
};

struct IngestResponse {
  bool ok = false;
  std::optional<std::string> batchId{};
  std::optional<std::int64_t> samples{};
  std::optional<std::int64_t> deleted{};
  std::optional<std::string> error{};

  bool operator==(const IngestResponse&) const = default;
};

// A JSON text that is not the record asked for, or a value that cannot be
// written. The message says what was wrong, for developers; it is never shown.
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reading: one JSON object and nothing after it, required keys present and
// of their type, optional keys missing or null, unknown keys ignored once
// their values have been checked (the whole text must be valid JSON), names
// exact; of a repeated key the last one counts. Any JSON number within the
// range of a double is valid and a value reads as its nearest double, an
// integer beyond 64 bits included; a count must be an integer within int64.
// Throws JsonError.
template <class Record>
Record decode(ByteView json);

template <>
SyncBatch decode<SyncBatch>(ByteView json);
template <>
SyncSample decode<SyncSample>(ByteView json);
template <>
DeletedSample decode<DeletedSample>(ByteView json);
template <>
IngestResponse decode<IngestResponse>(ByteView json);

// Writing: compact JSON, members in the record's key-list order, absent
// optionals left out, never null. Throws JsonError for text that is not
// valid UTF-8.
Bytes encode(const SyncBatch& batch);
Bytes encode(const SyncSample& sample);
Bytes encode(const DeletedSample& deleted);
Bytes encode(const IngestResponse& response);
// A metadata map as a compact JSON object of strings ("{}" when empty).
Bytes encode(const Metadata& metadata);

}  // namespace dovra

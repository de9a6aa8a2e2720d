#pragma once

// Valid batches made to measure. Sample and tombstone uuids begin with the
// batch id ("<id>-s0", "<id>-d0"), so no batch replaces another's rows and
// every row can be traced to the batch that wrote it.

#include <cstddef>
#include <string>

#include "base/bytes.h"
#include "link/records.h"

namespace dovra::test {

struct BatchShape {
  std::size_t samples = 2;    // heart-rate samples "<id>-s<k>"
  std::size_t deletions = 1;  // tombstones "<id>-d<k>", without a type
  std::size_t padding = 0;    // metadata bytes per sample, to make it as large as needed
  std::string device = "iPhone";
};

// Batch `id` of that shape, sent at 2025-01-31T23:29:00.000Z.
inline SyncBatch batch(const std::string& id, const BatchShape& shape = {}) {
  SyncBatch value{.batchId = id, .device = shape.device, .sentAt = "2025-01-31T23:29:00.000Z"};
  for (std::size_t k = 0; k < shape.samples; ++k) {
    value.samples.push_back({.uuid = id + "-s" + std::to_string(k),
                             .type = "quantity.heart_rate",
                             .startAt = "2025-01-31T23:00:00.000Z",
                             .endAt = "2025-01-31T23:00:30.000Z",
                             .value = 60.0 + static_cast<double>(k % 40),
                             .unit = "count/min"});
    if (shape.padding > 0) value.samples.back().metadata["pad"] = std::string(shape.padding, 'x');
  }
  for (std::size_t k = 0; k < shape.deletions; ++k) {
    value.deleted.push_back({.uuid = id + "-d" + std::to_string(k)});
  }
  return value;
}

// The JSON the phone would send for batch(id, shape).
inline std::string batchJson(const std::string& id, const BatchShape& shape = {}) {
  return std::string(text(encode(batch(id, shape))));
}

}  // namespace dovra::test

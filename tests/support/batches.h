#pragma once

#include <string>

namespace dovra::test {

// The JSON of a small valid batch with `samples` samples and one deletion.
inline std::string batchJson(const std::string& batchId, int samples = 2) {
  std::string json = R"({"schema":"health-sync/v1","batch_id":")" + batchId +
                     R"(","device":"iPhone","sent_at":"2025-01-31T23:30:00.000Z","samples":[)";
  for (int i = 0; i < samples; ++i) {
    if (i > 0) json += ",";
    json += R"({"uuid":"S-)" + std::to_string(i) +
            R"(","type":"quantity.heart_rate","start_at":"2025-01-31T23:00:00.000Z",)"
            R"("end_at":"2025-01-31T23:00:00.000Z","value":72,"unit":"count/min","metadata":{}})";
  }
  json += R"(],"deleted":[{"uuid":"D-1"}]})";
  return json;
}

}  // namespace dovra::test

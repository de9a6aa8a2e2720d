#pragma once

// Shared by the storage tests: a storage on a temporary folder with a second
// connection that looks into (or locks) the database, and batch texts written
// by hand so that the tests control every byte.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "paths/layout.h"
#include "storage/error.h"
#include "storage/storage.h"
#include "tests/support/inspector.h"
#include "tests/support/instant.h"
#include "tests/support/temp_dir.h"

namespace dovra {

// Reasons print as their text in test failures.
inline void PrintTo(DovraError::Reason reason, std::ostream* out) { *out << describe(reason); }

}  // namespace dovra

namespace dovra::testing_support {

inline std::size_t openDescriptors() {
  const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
  return static_cast<std::size_t>(std::distance(begin(entries), end(entries)));
}

// The action must throw DovraError of `kind`, and with `reason` when given.
template <class Action>
void expectFailure(Action&& action, DovraError::Kind kind,
                   std::optional<DovraError::Reason> reason = std::nullopt) {
  try {
    action();
    ADD_FAILURE() << "no DovraError thrown";
  } catch (const DovraError& error) {
    EXPECT_EQ(error.kind(), kind) << error.what();
    if (reason) {
      EXPECT_EQ(error.reason(), *reason);
    }
  }
}

inline constexpr const char* kBatchA = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr const char* kBatchB = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// One sample object; `fields` are spliced in as written (without braces).
inline std::string sampleJson(std::string_view uuid,
                              std::string_view fields = R"("value":72,"unit":"count/min")",
                              std::string_view metadata = "{}") {
  std::string text = R"({"uuid":")" + std::string(uuid) +
                     R"(","type":"quantity.heart_rate","start_at":"2025-01-31T08:00:00Z",)"
                     R"("end_at":"2025-01-31T08:01:00Z",)";
  if (!fields.empty()) text += std::string(fields) + ",";
  return text + R"("metadata":)" + std::string(metadata) + "}";
}

inline std::string deletionJson(std::string_view uuid,
                                std::optional<std::string_view> type = std::nullopt) {
  std::string text = R"({"uuid":")" + std::string(uuid) + "\"";
  if (type) text += R"(,"type":")" + std::string(*type) + "\"";
  return text + "}";
}

inline std::string batchJson(std::string_view id, const std::vector<std::string>& samples = {},
                             const std::vector<std::string>& deleted = {},
                             std::string_view schema = "health-sync/v1") {
  const auto list = [](const std::vector<std::string>& items) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) text += (i ? "," : "") + items[i];
    return text + "]";
  };
  return R"({"schema":")" + std::string(schema) + R"(","batch_id":")" + std::string(id) +
         R"(","device":"iPhone von Anna","sent_at":"2025-01-31T09:00:00.000+01:00","samples":)" +
         list(samples) + R"(,"deleted":)" + list(deleted) + "}";
}

// A storage on a fresh folder with a clock the test sets, and a second
// connection to look at what it wrote.
class IngestTest : public testing::Test {
 protected:
  test::TempDir temp;
  std::chrono::system_clock::time_point now = test::instant(2024, 5, 5, 14, 3, 7, 250);
  Storage storage{temp.path(), [this] { return now; }};
  test::Inspector db{layout::database(temp.path())};

  IngestOutcome ingest(const std::string& text) { return storage.ingest(view(text)); }

  std::filesystem::path rawFile(std::chrono::year_month month, const std::string& id) const {
    return layout::rawFile(temp.path(), month, id);
  }

  // Another connection can take the write lock only if ingest left no
  // transaction open behind it.
  void expectNoTransactionLeft() {
    EXPECT_TRUE(db.tryExec("BEGIN IMMEDIATE"));
    db.tryExec("ROLLBACK");
  }
};

}  // namespace dovra::testing_support

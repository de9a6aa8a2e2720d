// Texts from the phone may hold a NUL; every reader takes them whole, as
// they were stored.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "reading/csv_export.h"
#include "reading/data_view.h"
#include "storage/storage.h"
#include "tests/support/files.h"
#include "tests/support/instant.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

constexpr const char* kBatch = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kDevice("iPh\0one", 7);
const std::string kSource("Wa\0tch", 6);
const std::string kType("kind\0x", 6);
constexpr Millis kFar = 4102444800000;  // 2100-01-01

std::string sampleJson(const char* uuid, const char* type) {
  return std::string(R"({"uuid":")") + uuid + R"(","type":")" + type +
         R"(","start_at":"2025-01-31T08:00:00Z","end_at":"2025-01-31T08:01:00Z",)"
         R"("value":5,"unit":"count","source_name":"Wa\u0000tch","metadata":{}})";
}

// Two step samples whose uuids differ only after a NUL, and one of a type
// with a NUL, from a device with a NUL in its name.
std::string batchJson() {
  return std::string(R"({"schema":"health-sync/v1","batch_id":")") + kBatch +
         R"(","device":"iPh\u0000one","sent_at":"2025-01-31T09:00:00.000Z","samples":[)" +
         sampleJson(R"(u\u0000a)", "quantity.step_count") + "," +
         sampleJson(R"(u\u0000b)", "quantity.step_count") + "," +
         sampleJson(R"(v)", R"(kind\u0000x)") + R"(],"deleted":[]})";
}

// Field `index` of the first row after the header of a CSV text whose
// fields hold no comma.
std::string csvField(const std::string& csv, std::size_t index) {
  std::size_t at = csv.find("\r\n") + 2;
  for (std::size_t i = 0; i < index; ++i) at = csv.find(',', at) + 1;
  return csv.substr(at, csv.find_first_of(",\r", at) - at);
}

struct Folders {
  test::TempDir data, cache, out;
};

Series steps(DataView& view) { return view.series("quantity.step_count", 0, kFar); }

TEST(WholeTexts, EveryReaderTakesATextWithANulWhole) {
  using Read = std::function<std::string(Folders&, DataView&)>;
  const struct {
    const char* name;
    Read read;
    std::string expected;
  } cases[] = {
      {"the history's device",
       [](Folders&, DataView& view) { return view.batches(std::nullopt, 10).at(0).device; },
       kDevice},
      {"a sample row's source",
       [](Folders&, DataView& view) {
         std::string source;
         view.reader().forEachSample("quantity.step_count", {},
                                     [&](const SampleRow& row) { source = row.text(7); });
         return source;
       },
       kSource},
      {"the export's field, quoted",
       [](Folders& folders, DataView&) {
         CsvExport(folders.data.path(), {}).write(folders.out.path());
         return csvField(test::readFile(folders.out.path() / "quantity.step_count.csv"), 7);
       },
       "\"" + kSource + "\""},
      {"the day cache's source",
       [](Folders&, DataView& view) { return steps(view).buckets.at(0).sources.at(0).first; },
       kSource},
      {"the day cache's samples, one per uuid",
       [](Folders&, DataView& view) { return std::to_string(steps(view).buckets.at(0).samples); },
       "2"},
      {"the day cache's type",
       [](Folders&, DataView& view) {
         std::string found;
         for (const TypeInfo& type : view.types()) {
           if (type.type != "quantity.step_count") found = type.type;
         }
         return found;
       },
       kType},
  };
  // The cache built after the batch, and brought up to date with it.
  for (const bool builtBefore : {false, true}) {
    SCOPED_TRACE(builtBefore ? "applied to a built cache" : "built");
    Folders folders;
    Storage storage(folders.data.path(), [] { return test::instant(2025, 1, 31, 9, 0, 0, 0); });
    DataView shown(folders.data.path(), folders.cache.path());
    if (builtBefore) {
      ASSERT_TRUE(shown.refresh());
    }
    storage.ingest(view(batchJson()));
    ASSERT_TRUE(shown.refresh());
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(c.read(folders, shown), c.expected);
    }
  }
}

}  // namespace
}  // namespace dovra

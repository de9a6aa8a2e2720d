/*
 * Ingests batches and compares the resulting rows, raw files and returned outcome with exact
 * expectations. A batch takes two paths: its bytes go unchanged into a month folder of the raw
 * archive, while its parsed records become rows of samples and tombstones under the batch's own
 * row. Receipt times and month folders follow a clock the tests set, so they can be compared
 * literally. A batch that arrives again is told apart by its id together with its bytes.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "link/crypto.h"
#include "link/records.h"
#include "storage/storage.h"
#include "tests/storage/storage_helpers.h"
#include "tests/support/environment.h"
#include "tests/support/files.h"
#include "tests/support/instant.h"

namespace dovra {
namespace {

using test::instant;
using test::readFile;
using test::tree;
using testing_support::batchJson;
using testing_support::deletionJson;
using testing_support::expectFailure;
using testing_support::IngestTest;
using testing_support::kBatchA;
using testing_support::kBatchB;
using testing_support::sampleJson;
using Rows = std::vector<test::Inspector::Row>;
using namespace std::chrono_literals;

// The clock reading 2024-05-05 14:03:07.250 UTC in its stored form. Tests that don't move the
// clock expect it in received_at, updated_at and deleted_at.
constexpr const char* kTime = "2024-05-05T14:03:07.250Z";
// The typeof column tells a stored real from an integer or null, which the text of a value alone
// might not. Positions matter to the tests: metadata_json is column 11, counted from 0.
constexpr const char* kSampleColumns =
    "SELECT uuid, type, start_at, end_at, value, typeof(value), value_text, unit, source_name, "
    "source_bundle, device_name, metadata_json, batch_id, updated_at FROM samples ORDER BY uuid";

// One batch with a sample of every shape and a deletion with and without type.
class IngestOneBatch : public IngestTest {
 protected:
  const std::string metadata = R"({"time_zone":"Europe/Berlin","note":"say \"hi\" \u2013 \u00fc"})";
  const std::string text = batchJson(
      kBatchA,
      {sampleJson("S-1", R"("value":72,"unit":"count/min","source_name":"Anna's Watch",)"
                         R"("source_bundle":"com.example.health.watch","device_name":"watch-2")"),
       sampleJson("S-2", R"("value":null,"value_text":"asleep")", metadata)},
      {deletionJson("D-1", "quantity.step_count"), deletionJson("D-2")});

  IngestOutcome outcome;

  // Runs before each test of this class, so every one of them starts with the batch stored and
  // only inspects the result.
  void SetUp() override { outcome = ingest(text); }
};

TEST_F(IngestOneBatch, SaysItStoredTheBatchWithItsCounts) {
  // The counts are samples first, then deletions. The device name is the one sent in the batch.
  EXPECT_EQ(outcome, (IngestOutcome{IngestOutcome::stored, 2, 2, "iPhone von Anna"}));
}

TEST_F(IngestOneBatch, StoresTheBatchRowAndTheExactBytes) {
  const auto raw = rawFile(2024y / 5, kBatchA);
  const std::string digest = crypto::hex(crypto::sha256(view(text)));
  // Rows come back as text, so typeof is what shows that the counts are stored as integers and not
  // as the string "2".
  EXPECT_EQ(db.rows("SELECT batch_id, received_at, device, sample_count, typeof(sample_count), "
                    "deleted_count, "
                    "typeof(deleted_count), raw_path, sha256 FROM ingest_batches"),
            (Rows{{kBatchA, kTime, "iPhone von Anna", "2", "integer", "2", "integer", raw.string(),
                   digest}}));
  // The comparison above uses the same hex function on the expected side and wouldn't notice a
  // change of its format. These two lines fix it: 32 bytes make 64 characters, all digits or
  // lower-case letters.
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(readFile(raw), text);
  // The listing includes folders, so it also rules out a temporary file or a second month beside
  // the raw file.
  EXPECT_EQ(
      tree(layout::rawArchive(temp.path())),
      (std::vector<std::string>{"2024", "2024/05", "2024/05/" + std::string(kBatchA) + ".json"}));

  const std::string sentAt = "2025-01-31T09:00:00.000+01:00";
  // Makes the next check meaningful: the sending time is in the text that was ingested, so its
  // absence from the dump means it isn't stored.
  EXPECT_NE(text.find(sentAt), std::string::npos);
  EXPECT_EQ(db.dump().find(sentAt), std::string::npos);
}

TEST_F(IngestOneBatch, StoresEverySampleColumn) {
  const Rows samples = db.rows(kSampleColumns);
  ASSERT_EQ(samples.size(), 2u);
  // The sent 72 is stored as the real 72.0. The sample has no text value, which reads as null, and
  // its missing metadata becomes an empty object.
  EXPECT_EQ(samples[0],
            (test::Inspector::Row{"S-1", "quantity.heart_rate", "2025-01-31T08:00:00Z",
                                  "2025-01-31T08:01:00Z", "72.0", "real", std::nullopt, "count/min",
                                  "Anna's Watch", "com.example.health.watch", "watch-2", "{}",
                                  kBatchA, kTime}));
  Rows second = {samples[1]};
  const std::string storedMetadata = second[0][11].value_or("");
  // The metadata is taken out of the row comparison, because its exact spelling is SQLite's choice
  // and is checked separately below.
  second[0][11] = "metadata";
  EXPECT_EQ(second, (Rows{{"S-2", "quantity.heart_rate", "2025-01-31T08:00:00Z",
                           "2025-01-31T08:01:00Z", std::nullopt, "null", "asleep", std::nullopt,
                           std::nullopt, std::nullopt, std::nullopt, "metadata", kBatchA, kTime}}));
  // Compact means SQLite's minified form of the same text; reading it back as
  // a sample's metadata must give the map that was sent.
  EXPECT_EQ(db.value("SELECT json(?1) = ?1", {storedMetadata}), "1");
  EXPECT_EQ(decode<SyncSample>(view(sampleJson("x", "", storedMetadata))).metadata,
            (Metadata{{"time_zone", "Europe/Berlin"}, {"note", "say \"hi\" \u2013 \u00fc"}}));
}

TEST_F(IngestOneBatch, StoresEveryTombstone) {
  EXPECT_EQ(db.rows("SELECT uuid, type, batch_id, deleted_at FROM deleted_samples ORDER BY uuid"),
            (Rows{{"D-1", "quantity.step_count", kBatchA, kTime},
                  {"D-2", std::nullopt, kBatchA, kTime}}));
}

// A batch without records still counts as received, so its id is taken and its bytes are kept.
TEST_F(IngestTest, EmptyBatchStoresOnlyItsRowAndRawFile) {
  EXPECT_EQ(ingest(batchJson(kBatchA)),
            (IngestOutcome{IngestOutcome::stored, 0, 0, "iPhone von Anna"}));
  EXPECT_EQ(db.rows("SELECT sample_count, deleted_count FROM ingest_batches"), (Rows{{"0", "0"}}));
  EXPECT_EQ(
      db.value("SELECT (SELECT count(*) FROM samples) + (SELECT count(*) FROM deleted_samples)"),
      "0");
  EXPECT_EQ(readFile(rawFile(2024y / 5, kBatchA)), batchJson(kBatchA));
}

TEST_F(IngestTest, ValuesReadBackAsTheSameDouble) {
  // The edges of a double: 5e-324 is the smallest positive value and 1.7976931348623157e308 the
  // largest finite one. The last literal is beyond 2^53 and has no exact double, so it must round
  // to 123456789012345680 just as strtod does.
  const char* literals[] = {"72",
                            "0.1",
                            "-0.5",
                            "1e-7",
                            "5e-324",
                            "1.7976931348623157e308",
                            "-2.5E3",
                            "3.141592653589793",
                            "123456789012345678"};
  std::vector<std::string> samples;
  // Each literal is also the sample's uuid, which is how the checks below find its row.
  for (const char* literal : literals)
    samples.push_back(sampleJson(literal, std::string("\"value\":") + literal));
  ingest(batchJson(kBatchA, samples));
  for (const char* literal : literals) {
    SCOPED_TRACE(literal);
    // Checked on its own, because an integer 72 would pass the numeric comparison below.
    EXPECT_EQ(db.value("SELECT typeof(value) FROM samples WHERE uuid=?", {literal}), "real");
    // Compares doubles and not their text, as a printed form may round away the last bits.
    EXPECT_EQ(db.real("SELECT value FROM samples WHERE uuid=?", {literal}),
              std::strtod(literal, nullptr));
  }
}

// The raw path is stored absolute even when the storage was opened on a
// relative folder, so it stays valid whatever the reader's working folder.
TEST(IngestPaths, RawPathIsAbsoluteForARelativeFolder) {
  test::TempDir temp;
  const auto previous = std::filesystem::current_path();
  // The working folder belongs to the whole process. It must lie in the temporary folder before
  // the storage opens, and it is put back only after the inner block has closed the storage.
  std::filesystem::current_path(temp.path());
  {
    Storage storage("data", [] { return instant(2024, 5, 5, 14, 3, 7, 250); });
    storage.ingest(view(batchJson(kBatchA)));
    EXPECT_EQ(storage.run("SELECT raw_path FROM ingest_batches"),
              layout::rawFile(temp.path() / "data", 2024y / 5, kBatchA).string());
  }
  std::filesystem::current_path(previous);
}

TEST_F(IngestTest, LaterRecordsWinInListAndBatchOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> batches;  // ingested in order, one minute apart
    Rows samples;                      // uuid, value, batch_id, updated_at
    Rows tombstones;                   // uuid, type, batch_id, deleted_at
  };
  // One minute apart, as the clock moves between batches: the first batch of a case is stamped t1
  // and the second t2.
  const std::string t1 = kTime, t2 = "2024-05-05T14:04:07.250Z";
  // Within a batch the samples are applied before the deletions, so a uuid in both lists ends as a
  // tombstone. Across batches the later one wins: a sample removes the tombstone of its uuid, and
  // a deletion removes the sample. A replaced row isn't merged with the old one, so a second "u"
  // sent without a value reads as null and not as the earlier 1.
  const Case cases[] = {
      {"a uuid in both lists ends deleted",
       {batchJson(kBatchA, {sampleJson("u")}, {deletionJson("u", "t")})},
       {},
       {{"u", "t", kBatchA, t1}}},
      {"a sample sent after its deletion is live again",
       {batchJson(kBatchA, {}, {deletionJson("u")}), batchJson(kBatchB, {sampleJson("u")})},
       {{"u", "72.0", kBatchB, t2}},
       {}},
      {"deleting an unknown uuid still writes a tombstone",
       {batchJson(kBatchA, {}, {deletionJson("nobody")})},
       {},
       {{"nobody", std::nullopt, kBatchA, t1}}},
      {"a later deletion replaces the tombstone",
       {batchJson(kBatchA, {sampleJson("u")}, {deletionJson("u", "old")}),
        batchJson(kBatchB, {}, {deletionJson("u", "new")})},
       {},
       {{"u", "new", kBatchB, t2}}},
      {"of two samples with one uuid the later is stored",
       {batchJson(kBatchA, {sampleJson("u", R"("value":1)"), sampleJson("u", R"("value":2)")})},
       {{"u", "2.0", kBatchA, t1}},
       {}},
      // Texts are whole: what follows a NUL tells two uuids apart.
      {"two uuids that differ after a NUL are two samples",
       {batchJson(kBatchA, {sampleJson(R"(u\u0000a)", R"("value":1)"),
                            sampleJson(R"(u\u0000b)", R"("value":2)")})},
       {{std::string("u\0a", 3), "1.0", kBatchA, t1}, {std::string("u\0b", 3), "2.0", kBatchA, t1}},
       {}},
      {"two tombstones that differ after a NUL are two, their type whole",
       {batchJson(kBatchA, {},
                  {deletionJson(R"(d\u0000a)", R"(t\u0000x)"), deletionJson(R"(d\u0000b)")})},
       {},
       {{std::string("d\0a", 3), std::string("t\0x", 3), kBatchA, t1},
        {std::string("d\0b", 3), std::nullopt, kBatchA, t1}}},
      {"a later batch replaces the whole row",
       {batchJson(kBatchA, {sampleJson("u", R"("value":1,"unit":"kg")")}),
        batchJson(kBatchB, {sampleJson("u", "")})},
       {{"u", std::nullopt, kBatchB, t2}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The batch rows have to go as well: the cases reuse the same ids with other bytes, which
    // would be refused as a conflict. Raw files of earlier cases stay and are overwritten.
    db.exec("DELETE FROM ingest_batches; DELETE FROM samples; DELETE FROM deleted_samples");
    now = instant(2024, 5, 5, 14, 3, 7, 250);
    for (const std::string& batch : c.batches) {
      ingest(batch);
      now += std::chrono::minutes(1);
    }
    EXPECT_EQ(db.rows("SELECT uuid, value, batch_id, updated_at FROM samples ORDER BY uuid"),
              c.samples);
    EXPECT_EQ(db.rows("SELECT uuid, type, batch_id, deleted_at FROM deleted_samples ORDER BY uuid"),
              c.tombstones);
  }
}

TEST_F(IngestTest, SameBytesAgainChangeNothingNotEvenTheRawFile) {
  const std::string text = batchJson(kBatchA, {sampleJson("u")});
  ingest(text);
  const std::string before = db.dump();
  // With the file gone, a repeated ingest that wrote it again would show in the listing below.
  std::filesystem::remove(rawFile(2024y / 5, kBatchA));

  // Forty days after 5 May is 14 June, so a second write would create the folder "2024/06".
  now += std::chrono::hours(24 * 40);  // another month: no new folder either
  EXPECT_EQ(ingest(text), (IngestOutcome{IngestOutcome::alreadyStored, 1, 0, "iPhone von Anna"}));
  EXPECT_EQ(db.dump(), before);
  EXPECT_EQ(tree(layout::rawArchive(temp.path())), (std::vector<std::string>{"2024", "2024/05"}));
  expectNoTransactionLeft();
  // A new batch is still accepted after the duplicate, so the early return left the storage
  // usable.
  EXPECT_EQ(ingest(batchJson(kBatchB)).status, IngestOutcome::stored);
  EXPECT_EQ(db.value("SELECT count(*) FROM ingest_batches"), "2");
}

TEST_F(IngestTest, SameIdWithOtherBytesIsRefused) {
  const std::string text = batchJson(kBatchA, {sampleJson("u")});
  ingest(text);
  const std::string before = db.dump();
  std::string spaced = text;
  // Puts a space after the opening brace. The JSON means the same, but the bytes differ, and the
  // bytes decide.
  spaced.insert(1, " ");
  expectFailure([&] { ingest(spaced); }, DovraError::invalid, DovraError::Reason::conflictingBytes);
  EXPECT_EQ(db.dump(), before);
  EXPECT_EQ(readFile(rawFile(2024y / 5, kBatchA)), text);
  expectNoTransactionLeft();
}

TEST_F(IngestTest, LetterCaseMakesAnotherBatch) {
  std::string upper = kBatchA;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ingest(batchJson(kBatchA));
  ingest(batchJson(upper));
  // Upper-case letters sort before lower-case ones in SQLite's default byte order, so the
  // upper-case id comes first.
  EXPECT_EQ(db.rows("SELECT batch_id FROM ingest_batches ORDER BY batch_id"),
            (Rows{{upper}, {kBatchA}}));
  // The two file names differ only in letter case, so both reads succeed only on a case-sensitive
  // file system.
  EXPECT_EQ(readFile(rawFile(2024y / 5, upper)), batchJson(upper));
  EXPECT_EQ(readFile(rawFile(2024y / 5, kBatchA)), batchJson(kBatchA));
}

TEST_F(IngestTest, MonthFolderAndReceiptTimeFollowUtc) {
  // Shanghai is eight hours ahead: 23:30:05 UTC on 31 January is 07:30:05 on 1 February there.
  // Local time used anywhere would pick the folder "2025/02" or shift the stored receipt time.
  test::EnvironmentGuard east("TZ", "Asia/Shanghai");  // already 1 February there
  now = instant(2025, 1, 31, 23, 30, 5, 123);
  ingest(batchJson(kBatchA));
  EXPECT_TRUE(std::filesystem::is_regular_file(rawFile(2025y / 1, kBatchA)));
  EXPECT_FALSE(std::filesystem::exists(layout::rawMonth(temp.path(), 2025y / 2)));
  const auto received = db.value("SELECT received_at FROM ingest_batches").value_or("");
  EXPECT_TRUE(received.starts_with("2025-01-31T23:30")) << received;
  EXPECT_EQ(received, "2025-01-31T23:30:05.123Z");
}

}  // namespace
}  // namespace dovra

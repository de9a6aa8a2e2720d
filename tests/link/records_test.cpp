/*
 * Checks how link records are read from JSON and written to it. The read tests are mostly tables
 * of ReadCase given to expectReads, which passes each text through tryDecode and compares the
 * outcome with a record or with kFails. String helpers such as batchWith and sampleWith build the
 * texts, and helpers such as batchOf and sampleOf build the matching records. The two sets share
 * placeholder values, so a change to one has to be made in the other. The write tests compare
 * encode's output with exact text, read it back, and try values that encode must refuse with
 * JsonError.
 */
#include "link/records.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dovra {

// Failing comparisons print the record as its JSON text.
template <class Record>
void printJson(const Record& record, std::ostream* out) {
  // Googletest prints records while it reports a failed comparison, and encode throws for a record
  // that has no JSON form, such as one holding NaN. Catching the error here keeps the report of
  // the original mismatch going.
  try {
    *out << text(encode(record));
  } catch (const JsonError& error) {
    *out << "<unwritable: " << error.what() << ">";
  }
}
// Googletest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace nested in the associated one, so these overloads have to stay outside the one below.
void PrintTo(const SyncBatch& r, std::ostream* out) { printJson(r, out); }
void PrintTo(const SyncSample& r, std::ostream* out) { printJson(r, out); }
void PrintTo(const DeletedSample& r, std::ostream* out) { printJson(r, out); }
void PrintTo(const IngestResponse& r, std::ostream* out) { printJson(r, out); }

namespace {

// Turns a refusal into an empty optional, so one table can hold good and bad texts side by side.
// Only JsonError counts as a refusal; another exception type passes through and fails the test.
template <class Record>
std::optional<Record> tryDecode(std::string_view json) {
  try {
    return decode<Record>(view(json));
  } catch (const JsonError&) {
    return std::nullopt;
  }
}

// One row of a read table. The name is used only to label a failure.
template <class Record>
struct ReadCase {
  std::string name;
  std::string json;
  std::optional<Record> expected;  // no value: the read must fail
};

// EXPECT lets the remaining rows run after a mismatch, and the trace tells which row failed. Both
// sides are optionals, so a refusal matches only an empty expectation. Callers name Record
// explicitly because it cannot be deduced from a braced list.
template <class Record>
void expectReads(const std::vector<ReadCase<Record>>& cases) {
  for (const ReadCase<Record>& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tryDecode<Record>(c.json), c.expected);
  }
}

// Converts to an empty optional of whichever record type a table is for.
constexpr std::nullopt_t kFails = std::nullopt;

// The members of a batch other than its two lists, without braces, so that tests can place further
// members around them. The values are the ones batchOf fills in.
const std::string kHead = R"("schema":"health-sync/v1","batch_id":"B","device":"D","sent_at":"S")";
// The required text members of a sample. Metadata is left out so that tests can supply it, spoil
// it or omit it.
const std::string kSampleHead = R"("uuid":"u","type":"t","start_at":"a","end_at":"b")";
// Built from kSampleHead at start-up. Within one file such constants are initialised in order of
// definition, so this one has to stay below it.
const std::string kSample = "{" + kSampleHead + R"(,"metadata":{}})";

// Both arguments are pasted between the list brackets as they stand, so they may hold several
// objects separated by commas, or something that is no object: batchWith("1") gives a samples list
// of [1].
std::string batchWith(const std::string& samples, const std::string& deleted = "") {
  return "{" + kHead + R"(,"samples":[)" + samples + R"(],"deleted":[)" + deleted + "]}";
}

// kHead followed by `members`.
std::string headWith(const std::string& members) { return "{" + kHead + "," + members + "}"; }

// kSample with `members` added before its closing brace.
std::string sampleWith(const std::string& members) {
  // Drops the final brace of kSample and puts it back after the new members. These come last, so
  // naming uuid again here overrides the good uuid that stands earlier.
  return kSample.substr(0, kSample.size() - 1) + "," + members + "}";
}

// The text is pasted unchecked, so a caller can close the object early and go on with more
// members. The repeated-key tests use this to give one sample two metadata members.
std::string sampleWithMetadata(const std::string& metadata) {
  return "{" + kSampleHead + R"(,"metadata":)" + metadata + "}";
}

// The record that batchWith's text should decode to when the lists hold the matching samples and
// deletions.
SyncBatch batchOf(std::vector<SyncSample> samples = {}, std::vector<DeletedSample> deleted = {}) {
  return {.batchId = "B",
          .device = "D",
          .sentAt = "S",
          .samples = std::move(samples),
          .deleted = std::move(deleted)};
}

// Records are filled by assignment: g++ 12 warns about designated
// initialisers that leave out a member without a default initialiser.
SyncSample sampleOf(Metadata metadata = {}) {
  // The optional members stay empty, which is also how a missing or null member must read. The
  // text values match kSampleHead.
  SyncSample sample;
  sample.uuid = "u";
  sample.type = "t";
  sample.startAt = "a";
  sample.endAt = "b";
  sample.metadata = std::move(metadata);
  return sample;
}

// The record for kSample with a "value" member added; the other optional members remain empty.
SyncSample sampleValued(double value) {
  SyncSample sample = sampleOf();
  sample.value = value;
  return sample;
}

// An empty type stands for a member that is missing as well as for one that is null.
DeletedSample deletion(std::string uuid, std::optional<std::string> type = std::nullopt) {
  DeletedSample deleted;
  deleted.uuid = std::move(uuid);
  deleted.type = std::move(type);
  return deleted;
}

// Leaves batchId and error empty, so it fits only responses whose text gives neither of them or
// gives null.
IngestResponse responseOf(bool ok, std::optional<std::int64_t> samples = std::nullopt,
                          std::optional<std::int64_t> deleted = std::nullopt) {
  IngestResponse response;
  response.ok = ok;
  response.samples = samples;
  response.deleted = deleted;
  return response;
}

// Sets every member the response tests use, with a negative count to show that counts are signed.
// Reading and writing tests both spell out its text, so a change here affects both.
IngestResponse fullResponse() {
  return {.ok = false, .batchId = "B", .samples = 3, .deleted = -1, .error = "e"};
}

// Lists inside lists, the innermost one empty: nested(2) is [[]]. The depth must not be negative,
// since it is converted to an unsigned length.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Keys are matched by exact name and in any order, and unknown keys are ignored. Null reads as
// empty for an optional member but refuses the batch for a required text, a list or metadata. One
// bad sample or deletion refuses the whole batch, so no partial record comes back.
TEST(RecordsRead, BatchCases) {
  // Base for the rows that cut off the last brace, repeat the object or append a NUL byte. The NUL
  // is added as a string of length one, because a plain literal would end at it and add nothing.
  const std::string valid = batchWith("");
  // A reader that recursed without a limit could run out of stack on this text, where the test
  // wants an ordinary JsonError.
  const std::string deep = nested(10000);
  expectReads<SyncBatch>({
      {"empty lists, keys in any order",
       R"({"deleted":[],"sent_at":"S","samples":[],"device":"D",)"
       R"("batch_id":"B","schema":"health-sync/v1"})",
       batchOf()},
      {"missing deleted", headWith(R"("samples":[])"), kFails},
      {"camelCase batchId",
       R"({"schema":"health-sync/v1","batchId":"B","device":"D",)"
       R"("sent_at":"S","samples":[],"deleted":[]})",
       kFails},
      {"unknown batch key", headWith(R"("extra":{"samples":5},"samples":[],"deleted":[])"),
       batchOf()},
      {"text given a number",
       R"({"schema":"health-sync/v1","batch_id":"B","device":7,)"
       R"("sent_at":"S","samples":[],"deleted":[]})",
       kFails},
      {"required text null",
       R"({"schema":null,"batch_id":"B","device":"D",)"
       R"("sent_at":"S","samples":[],"deleted":[]})",
       kFails},
      {"list given an object", headWith(R"("samples":{},"deleted":[])"), kFails},
      {"list null", headWith(R"("samples":[],"deleted":null)"), kFails},
      {"sample not an object", batchWith("1"), kFails},
      {"minimal sample, empty metadata", batchWith(kSample), batchOf({sampleOf()})},
      {"value null and no unit", batchWith(sampleWith(R"("value":null)")), batchOf({sampleOf()})},
      {"every optional null",
       batchWith(sampleWith(R"("value":null,"value_text":null,"unit":null,)"
                            R"("source_name":null,"source_bundle":null,)"
                            R"("device_name":null)")),
       batchOf({sampleOf()})},
      {"value integer", batchWith(sampleWith(R"("value":72)")), batchOf({sampleValued(72.0)})},
      {"value beyond int64", batchWith(sampleWith(R"("value":18446744073709551615)")),
       batchOf({sampleValued(18446744073709551615.0)})},
      {"value with exponent", batchWith(sampleWith(R"("value":-1.5e-3)")),
       batchOf({sampleValued(-0.0015)})},
      {"value given a string", batchWith(sampleWith(R"("value":"72")")), kFails},
      {"optional text given a number", batchWith(sampleWith(R"("unit":5)")), kFails},
      {"unknown sample key", batchWith(sampleWith(R"("startAt":5,"units":{"a":[true]})")),
       batchOf({sampleOf()})},
      {"missing metadata", batchWith("{" + kSampleHead + "}"), kFails},
      {"metadata null", batchWith(sampleWithMetadata("null")), kFails},
      {"metadata of strings, repeated key last wins",
       batchWith(sampleWithMetadata(R"({"k":"1","z":"","k":"2"})")),
       batchOf({sampleOf({{"k", "2"}, {"z", ""}})})},
      {"metadata with a number", batchWith(sampleWithMetadata(R"({"k":"1","n":1})")), kFails},
      {"metadata with a null", batchWith(sampleWithMetadata(R"({"n":null})")), kFails},
      {"metadata given a list", batchWith(sampleWithMetadata("[]")), kFails},
      {"one bad sample among good ones",
       batchWith(kSample + "," + sampleWith(R"("uuid":1)") + "," + kSample), kFails},
      {"deleted with null type", batchWith("", R"({"uuid":"d","type":null})"),
       batchOf({}, {deletion("d")})},
      {"deleted without uuid", batchWith("", R"({"uuid":"d"},{"type":"t"})"), kFails},
      {"deleted type given a number", batchWith("", R"({"uuid":"d","type":1})"), kFails},
      {"array", "[]", kFails},
      {"string", R"("text")", kFails},
      {"number", "42", kFails},
      {"null", "null", kFails},
      {"empty input", "", kFails},
      {"lone brace", "{", kFails},
      {"truncated", valid.substr(0, valid.size() - 1), kFails},
      {"two objects", valid + valid, kFails},
      {"NUL after the object", valid + std::string(1, '\0'), kFails},
      {"raw control byte in a string", batchWith(sampleWith("\"unit\":\"a\x01\"")), kFails},
      {"invalid UTF-8 in a string", batchWith(sampleWith("\"unit\":\"\xff\"")), kFails},
      {"overlong UTF-8", batchWith(sampleWith("\"unit\":\"\xc0\xaf\"")), kFails},
      {"lone surrogate escape", batchWith(sampleWith(R"("unit":"\ud800")")), kFails},
      {"number out of range in an ignored key", headWith(R"("x":1e400,"samples":[],"deleted":[])"),
       kFails},
      {"deep nesting", deep, kFails},
      {"deep nesting in an ignored key",
       headWith(R"("x":)" + deep + R"(,"samples":[],"deleted":[])"), kFails},
      // The batch's object is the first level, a sample's the third.
      {"nesting at the limit in an ignored key",
       headWith(R"("x":)" + nested(kMaxJsonNesting - 1) + R"(,"samples":[],"deleted":[])"),
       batchOf()},
      {"nesting one past the limit in an ignored key",
       headWith(R"("x":)" + nested(kMaxJsonNesting) + R"(,"samples":[],"deleted":[])"), kFails},
      {"nesting at the limit in an ignored sample key",
       batchWith(sampleWith(R"("x":)" + nested(kMaxJsonNesting - 3))), batchOf({sampleOf()})},
      {"nesting one past the limit in an ignored sample key",
       batchWith(sampleWith(R"("x":)" + nested(kMaxJsonNesting - 2))), kFails},
      {"deep nesting in metadata", batchWith(sampleWithMetadata(R"({"k":)" + deep + "}")), kFails},
  });
}

// Members no record takes are skipped only after they have been read as
// JSON, and nothing may follow the object.
TEST(RecordsRead, WholeTextIsChecked) {
  // Complete by itself, so in the rows that append to it only the added characters can cause a
  // refusal. Whitespace is the one addition that is accepted.
  const std::string valid = batchWith(kSample);
  // Puts the value under "x", a key no batch member uses, while the rest of the text is well
  // formed. A refusal can then come only from the value itself.
  const auto ignored = [](const std::string& value) {
    return headWith(R"("x":)" + value + R"(,"samples":[],"deleted":[])");
  };
  // The last two rows set the limit of what a later member or a type check can hide: [1,,2] is not
  // JSON, so it refuses the text even where its value would be dropped. Compare the repeated-key
  // test, where [1,{"uuid":2}] is valid JSON of the wrong type and may be replaced.
  expectReads<SyncBatch>({
      {"valid JSON in an ignored key", ignored(R"({"a":[1,-2.5e3,"\u00e9",true,null]})"),
       batchOf()},
      {"trailing whitespace", valid + " \n\t", batchOf({sampleOf()})},
      {"whitespace only", " \n", kFails},
      {"a word after the object", valid + " x", kFails},
      {"a bracket after the object", valid + "]", kFails},
      {"a comma after the object", valid + ",", kFails},
      {"two commas in an ignored list", ignored("[1,,2]"), kFails},
      {"trailing comma in an ignored list", ignored("[1,]"), kFails},
      {"missing colon in an ignored object", ignored(R"({"a" 1})"), kFails},
      {"unclosed ignored list", ignored("[1,2"), kFails},
      {"list closed by a brace", ignored("[1,2}"), kFails},
      {"broken literal", ignored("tru"), kFails},
      {"broken null", ignored("nul"), kFails},
      {"leading zero", ignored("01"), kFails},
      {"bad escape", ignored(R"("\q")"), kFails},
      {"lone surrogate in an ignored key", ignored(R"("\udc00")"), kFails},
      {"invalid UTF-8 in an ignored key", ignored("\"\xff\""), kFails},
      {"bad escape in an ignored key's name", headWith(R"("\uZZZZ":1,"samples":[],"deleted":[])"),
       kFails},
      {"invalid JSON in a member that a later one replaces",
       "{" + kHead + R"(,"samples":[1,,2],"samples":[],"deleted":[]})", kFails},
      {"invalid JSON inside a value of the wrong type",
       batchWith(sampleWith(R"("unit":{"a":[1,,2]})")), kFails},
  });
}

// Types are judged by the last occurrence of a key. An earlier value of the wrong type is
// forgiven, and an earlier good value does not rescue a later bad one.
TEST(RecordsRead, RepeatedKeysLastOneCounts) {
  // sampleWith adds members at the end, so a bad value that is to be replaced has to be written
  // out ahead of kSampleHead: uuid is 5 first and "u" afterwards.
  const std::string badUuidFirst = R"({"uuid":5,)" + kSampleHead + R"(,"metadata":{}})";
  // The metadata row expects "b" alone, because the second object takes the place of the first and
  // is not merged into it.
  expectReads<SyncBatch>({
      {"a wrong type replaced by a good value", batchWith(badUuidFirst), batchOf({sampleOf()})},
      {"a good value replaced by a wrong type", batchWith(sampleWith(R"("uuid":5)")), kFails},
      {"a good value replaced by null", batchWith(sampleWith(R"("uuid":null)")), kFails},
      {"a bad list replaced by a good one",
       "{" + kHead + R"(,"samples":[1,{"uuid":2}],"samples":[],"deleted":[]})", batchOf()},
      {"a good list replaced by a bad one",
       "{" + kHead + R"(,"samples":[],"samples":[1],"deleted":[]})", kFails},
      {"an optional value replaced",
       batchWith(sampleWith(R"("value":"x","value":{"a":1},"value":72)")),
       batchOf({sampleValued(72.0)})},
      {"metadata replaced whole",
       batchWith(sampleWithMetadata(R"({"a":"1"},"metadata":{"b":"2"})")),
       batchOf({sampleOf({{"b", "2"}})})},
  });
  // A final null empties an optional count again, so the earlier 3 must not survive.
  expectReads<IngestResponse>({
      {"a fraction replaced by a count", R"({"ok":true,"samples":1.5,"samples":3})",
       responseOf(true, 3)},
      {"a count replaced by null", R"({"ok":true,"samples":3,"samples":null})", responseOf(true)},
  });
  expectReads<DeletedSample>({
      {"names compared unescaped", R"({"u\u0075id":"x","\u0075uid":"d"})", deletion("d")},
  });
}

// Numbers with more than 19 significant digits take a slower path through
// the parser; they must still read as the nearest double.
TEST(RecordsRead, LongNumbersReadAsTheNearestDouble) {
  // Most expected values repeat the digits of the text, so the compiler's own conversion supplies
  // the nearest double. The fourth number lies exactly halfway between 1.0 and the next double and
  // goes to the even one, 1.0. The smallest positive double is about 4.94e-324, so 2e-324 is less
  // than half of it and becomes zero, while 3e-324 is more than half and rounds up to it.
  const struct {
    const char* json;
    double expected;
  } cases[] = {
      {"3.14159265358979323846264338327950288", 3.14159265358979323846264338327950288},
      {"-0.00092233720368547758081", -0.00092233720368547758081},
      {"92233720368547758080.0001", 92233720368547758080.0001},
      {"1.00000000000000011102230246251565404236316680908203125",
       1.00000000000000011102230246251565404236316680908203125},
      {"2e-324", 0.0},
      {"-5e-400", -0.0},
      {"3e-324", 4.9406564584124654e-324},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    const std::string json = sampleWith(std::string(R"("value":)") + c.json);
    const std::optional<SyncSample> sample = tryDecode<SyncSample>(json);
    // Stops the test before an empty optional is dereferenced. This tests presence, not the
    // number, so a value of 0.0 passes.
    ASSERT_TRUE(sample && sample->value);
    EXPECT_EQ(*sample->value, c.expected);
    // Zero and minus zero compare equal, so the sign needs its own check: -5e-400 must read as
    // -0.0.
    EXPECT_EQ(std::signbit(*sample->value), std::signbit(c.expected));
  }
  // A long fraction must be refused as a count too, not cut down to 3.
  EXPECT_EQ(tryDecode<IngestResponse>(R"({"ok":true,"samples":3.14159265358979323846})"), kFails);
}

// Integers beyond 64 bits are valid JSON: wherever a number may stand they
// read as the nearest double, and only numbers beyond the range of a double
// are refused. Before, such an integer refused its batch for ever.
TEST(RecordsRead, NumbersBeyond64BitIntegersReadAsTheNearestDouble) {
  // Marks a number beyond the range of a double, which must refuse the text wherever it stands.
  constexpr std::optional<double> kRefused = std::nullopt;
  // The largest double is about 1.8e308, so a 1 followed by 308 zeros still fits and one more zero
  // does not.
  const struct {
    const char* name;
    std::string json;
    std::optional<double> nearest;
  } cases[] = {
      {"2^64", "18446744073709551616", 18446744073709551616.0},
      {"30 digits", "123456789012345678901234567890", 123456789012345678901234567890.0},
      {"below int64", "-9223372036854775809", -9223372036854775809.0},
      {"1e308 written out", "1" + std::string(308, '0'), 1e308},
      {"1e309 written out", "1" + std::string(309, '0'), kRefused},
      {"1e400", "1e400", kRefused},
      {"-1e400", "-1e400", kRefused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Picks the expectation for a row: the given record if the number has a nearest double,
    // otherwise a refusal. Each placement below then has to state only what a successful read
    // gives.
    const auto ifRead = [&](auto record) { return c.nearest ? std::optional(record) : kFails; };
    // The record is built even for refused numbers, which is why value_or supplies a zero. ifRead
    // discards that record, so the zero is not compared.
    expectReads<SyncBatch>({
        {"as the value", batchWith(sampleWith(R"("value":)" + c.json)),
         ifRead(batchOf({sampleValued(c.nearest.value_or(0))}))},
        {"in an unknown batch key",
         headWith(R"("x":[)" + c.json + R"(],"samples":[],"deleted":[])"), ifRead(batchOf())},
        {"in an unknown sample key", batchWith(sampleWith(R"("n":{"a":)" + c.json + "}")),
         ifRead(batchOf({sampleOf()}))},
        // Metadata holds text only, so a number there refuses the sample; it
        // must still be valid JSON for a later "metadata" to replace it.
        {"in metadata", batchWith(sampleWithMetadata(R"({"n":)" + c.json + "}")), kFails},
        {"in metadata that a later one replaces",
         batchWith(sampleWithMetadata(R"({"n":)" + c.json + R"(},"metadata":{})")),
         ifRead(batchOf({sampleOf()}))},
    });
    // A count must fit int64; beyond it the member is of the wrong type.
    expectReads<IngestResponse>({
        {"as a count", R"({"ok":true,"deleted":)" + c.json + "}", kFails},
        {"as a count a later one replaces",
         R"({"ok":true,"deleted":)" + c.json + R"(,"deleted":-1})",
         ifRead(responseOf(true, std::nullopt, -1))},
    });
  }
}

// Only "ok" is required. A count must be written as an integer that fits int64, so 5.0 is refused
// although its value is whole.
TEST(RecordsRead, ResponseCases) {
  // The rows for 2^63 and -9223372036854775809 are the first integers outside these bounds on
  // either side.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  expectReads<IngestResponse>({
      {"ok alone", R"({"ok":true})", responseOf(true)},
      {"every field, -1 fits",
       R"({"batch_id":"B","error":"e","deleted":-1,"samples":3,"ok":false})", fullResponse()},
      {"int64 bounds fit",
       R"({"ok":true,"samples":9223372036854775807,)"
       R"("deleted":-9223372036854775808})",
       responseOf(true, kMax, kMin)},
      {"optionals null", R"({"ok":true,"samples":null,"error":null})", responseOf(true)},
      {"missing ok", R"({"samples":1})", kFails},
      {"ok null", R"({"ok":null})", kFails},
      {"bool given a number", R"({"ok":1})", kFails},
      {"count 1.5", R"({"ok":true,"samples":1.5})", kFails},
      {"count 2^63", R"({"ok":true,"samples":9223372036854775808})", kFails},
      {"count below int64", R"({"ok":true,"deleted":-9223372036854775809})", kFails},
      {"count written with a fraction", R"({"ok":true,"samples":5.0})", kFails},
      {"count given a string", R"({"ok":true,"samples":"3"})", kFails},
      {"error given a number", R"({"ok":false,"error":5})", kFails},
  });
}

// Decodes the records that normally sit inside a batch as whole texts of their own, where the same
// rules on required members, types and repeated keys must hold.
TEST(RecordsRead, SingleSampleAndDeletion) {
  expectReads<SyncSample>({
      {"sample", kSample, sampleOf()},
      {"sample without end_at", R"({"uuid":"u","type":"t","start_at":"a","metadata":{}})", kFails},
      {"sample as a list", "[" + kSample + "]", kFails},
  });
  expectReads<DeletedSample>({
      {"uuid only", R"({"uuid":"d"})", deletion("d")},
      {"uuid and type", R"({"type":"t","uuid":"d"})", deletion("d", "t")},
      {"repeated key: last wins", R"({"uuid":"x","uuid":"d"})", deletion("d")},
      {"uuid given a number", R"({"uuid":4})", kFails},
      {"names are case-sensitive", R"({"UUID":"d"})", kFails},
  });
}

// Bytes placed so that they end exactly where an unreadable page begins:
// any read past the caller's buffer faults.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(std::string_view content) {
    const std::size_t page = sysconf(_SC_PAGESIZE);
    // Enough pages for the content, rounded up, plus one for the guard. With 4096-byte pages, 5000
    // bytes need two pages and make three in all: the guard starts at offset 8192 and the content
    // at 3192, so its last byte is at 8191. Empty content leaves only the guard page and an empty
    // view.
    const std::size_t pages = (content.size() + page - 1) / page + 1;
    void* base =
        mmap(nullptr, pages * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) throw std::runtime_error("mmap failed");
    // Ownership is taken before mprotect can fail. If the constructor then throws, the members
    // already built are still destroyed, and the pages are unmapped.
    mapping_ = {static_cast<std::uint8_t*>(base), Unmap{pages * page}};
    std::uint8_t* guard = mapping_.get() + (pages - 1) * page;
    if (mprotect(guard, page, PROT_NONE) != 0) {
      throw std::runtime_error("mprotect failed");
    }
    std::memcpy(guard - content.size(), content.data(), content.size());
    bytes_ = {guard - content.size(), content.size()};
  }
  // The view points into the mapping, so it must not be used after this object is gone.
  ByteView bytes() const { return bytes_; }

 private:
  // munmap needs the length as well as the address, so the deleter carries the size of the whole
  // mapping, guard page included.
  struct Unmap {
    std::size_t size;
    void operator()(std::uint8_t* p) const { munmap(p, size); }
  };
  std::unique_ptr<std::uint8_t, Unmap> mapping_;
  ByteView bytes_;
};

TEST(RecordsRead, NeverReadsPastTheBuffer) {
  const GuardedBuffer whole(batchWith(kSample));
  EXPECT_EQ(decode<SyncBatch>(whole.bytes()), batchOf({sampleOf()}));
  // The text stops where a parser has to look for a comma or a brace. It must notice the end by
  // the length, as the next byte is in the guard page.
  const GuardedBuffer truncated(R"({"ok":true)");
  EXPECT_THROW(decode<IngestResponse>(truncated.bytes()), JsonError);
}

// Fills the optional members and uses text that is awkward to write: multi-byte characters,
// quotes, a backslash, a newline, a tab and a control byte. ExactText spells out the result, so
// the two have to change together.
SyncSample fullSample() {
  return {.uuid = "5B2A7C1E-0000-4000-8000-00000000000A",
          .type = "heart_rate",
          .startAt = "2024-05-05T14:03:07.250Z",
          .endAt = "2024-05-05T14:04:07.250Z",
          .value = 72.5,
          .valueText = "心率 ❤️ é",
          .unit = "count/min",
          .sourceName = "Watch \"Ω\"",
          .sourceBundle = "com.example.health",
          .deviceName = "Wrist",
          .metadata = {{"a\"b", "c\\d"}, {"line", "1\n2\t\x01"}}};
}

// Pairs a full sample with a minimal one, and a deletion that has a type with one that has none,
// so present and absent members are written within the same list.
SyncBatch fullBatch() {
  return {.batchId = "1E7D0C2B-9A3F-4C5D-8E6F-7A8B9C0D1E2F",
          .device = "phone",
          .sentAt = "2024-05-05T14:05:00.000Z",
          .samples = {fullSample(), sampleOf()},
          .deleted = {deletion("d1", "t"), deletion("d2")}};
}

// Fixes the output byte for byte, member order included; metadata, for instance, comes before
// start_at. Empty optionals are left out and not written as null, while empty lists and empty
// metadata are written. Characters beyond ASCII stay as they are, control bytes are escaped, and
// metadata keys come out sorted.
TEST(RecordsWrite, ExactText) {
  const std::string full = R"({"uuid":"5B2A7C1E-0000-4000-8000-00000000000A",)"
                           R"("type":"heart_rate","value":72.5,)"
                           R"("unit":"count/min","metadata":{"a\"b":"c\\d","line":"1\n2\t\u0001"},)"
                           R"("start_at":"2024-05-05T14:03:07.250Z",)"
                           R"("end_at":"2024-05-05T14:04:07.250Z","value_text":"心率 ❤️ é",)"
                           R"("source_name":"Watch \"Ω\"","source_bundle":"com.example.health",)"
                           R"("device_name":"Wrist"})";
  const std::string minimal =
      R"({"uuid":"u","type":"t","metadata":{},"start_at":"a","end_at":"b"})";
  // The encode calls run while this table is built, so an exception from one of them ends the test
  // before a row is compared.
  const struct {
    const char* name;
    Bytes written;
    std::string expected;
  } cases[] = {
      {"ok alone", encode(responseOf(true)), R"({"ok":true})"},
      {"full response", encode(fullResponse()),
       R"({"ok":false,"samples":3,"deleted":-1,"error":"e","batch_id":"B"})"},
      {"sample without optionals", encode(sampleOf()), minimal},
      {"full sample", encode(fullSample()), full},
      {"deletion without type", encode(deletion("d")), R"({"uuid":"d"})"},
      {"empty batch", encode(batchOf()),
       R"({"schema":"health-sync/v1","device":"D","samples":[],)"
       R"("deleted":[],"batch_id":"B","sent_at":"S"})"},
      {"full batch", encode(fullBatch()),
       R"({"schema":"health-sync/v1","device":"phone","samples":[)" + full + "," + minimal +
           R"(],"deleted":[{"uuid":"d1","type":"t"},{"uuid":"d2"}],)"
           R"("batch_id":"1E7D0C2B-9A3F-4C5D-8E6F-7A8B9C0D1E2F",)"
           R"("sent_at":"2024-05-05T14:05:00.000Z"})"},
      {"empty metadata", encode(Metadata{}), "{}"},
      {"metadata", encode(Metadata{{"z", "1"}, {"a", "\"q\""}}), R"({"a":"\"q\"","z":"1"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(text(c.written), c.expected);
  }
}

TEST(RecordsWrite, ReadsBackFullRecords) {
  EXPECT_EQ(decode<SyncBatch>(encode(fullBatch())), fullBatch());
  EXPECT_EQ(decode<SyncSample>(encode(fullSample())), fullSample());
  EXPECT_EQ(decode<IngestResponse>(encode(fullResponse())), fullResponse());
  // The explicit length keeps the NUL and the b in the uuid; from the bare literal the string
  // would stop after a.
  const DeletedSample deleted{.uuid = std::string("a\0b", 3), .type = "t"};
  EXPECT_EQ(decode<DeletedSample>(encode(deleted)), deleted);
}

TEST(RecordsWrite, NumbersReadBackExactly) {
  using limits = std::numeric_limits<double>;
  // The written digits must suffice to restore the same double. 0.1 and 1/3 have no exact binary
  // form, and denorm_min and max are the ends of the positive range.
  const double values[] = {
      0.1, -2.5, 1.0 / 3.0, 1e-300, limits::denorm_min(), limits::max(), 123456789.123456789};
  for (double value : values) {
    SCOPED_TRACE(value);
    const SyncSample sample = sampleValued(value);
    EXPECT_EQ(decode<SyncSample>(encode(sample)), sample);
  }
}

TEST(RecordsWrite, UnwritableValuesFail) {
  // Neither byte can occur anywhere in UTF-8.
  const std::string bad = "\xff\xfe";
  const double infinity = std::numeric_limits<double>::infinity();
  SyncBatch badDevice = batchOf();
  badDevice.device = bad;
  IngestResponse cutError = responseOf(false);
  // The first two bytes of a three-byte UTF-8 character, as a cut in the middle of a text would
  // leave them.
  cutError.error = "\xe5\xbf";
  EXPECT_THROW(encode(badDevice), JsonError);
  // Here the bad text is a metadata key, two records deep, so the error has to come out through
  // the sample and the batch.
  EXPECT_THROW(encode(batchOf({sampleOf({{bad, "v"}})})), JsonError);
  EXPECT_THROW(encode(Metadata{{"k", bad}}), JsonError);
  EXPECT_THROW(encode(deletion("d", bad)), JsonError);
  EXPECT_THROW(encode(cutError), JsonError);
  // JSON has no way to write NaN or an infinity, so encode has to throw for them.
  EXPECT_THROW(encode(sampleValued(std::nan(""))), JsonError);
  EXPECT_THROW(encode(sampleValued(infinity)), JsonError);
  EXPECT_THROW(encode(batchOf({sampleValued(-infinity)})), JsonError);
}

}  // namespace
}  // namespace dovra

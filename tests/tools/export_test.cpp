/*
 * Runs dovra-data export against a live data folder and reads the CSV files back to compare them
 * with the database they came from. The fixture starts with three stored batches; several tests
 * ingest one more, run the tool, then parse its files and look at names, rows, order and the
 * printed summary. Expected rows come either from the test's own SQLite connection or from fixed
 * lists of uuids. Tests that export repeatedly must remove the output folder between runs, since
 * the tool refuses one that is not empty.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

using Row = Inspector::Row;
// An index into both the parsed CSV rows and SELECT * rows, so it depends on the column order of
// the samples table.
constexpr std::size_t kValue = 4;  // the value column, compared as a number

class ExportTest : public ThreeBatches {
 protected:
  // Not created here: the tool has to make it, and the failure tests check that it is still
  // absent.
  const std::filesystem::path out = home.path() / "export";

  std::vector<std::string> files() const {
    std::vector<std::string> names;
    // The iterator throws when `out` does not exist, so call this only after a run that succeeded.
    for (const auto& entry : std::filesystem::directory_iterator(out))
      names.push_back(entry.path().filename());
    // Directory order is unspecified. Sorting by bytes puts '_' before the lower-case letters, and
    // the expected lists are written in that order.
    std::sort(names.begin(), names.end());
    return names;
  }

  // The file must read back as the table's rows of the type, in start time
  // order, with every value the same double as stored.
  void expectTable(const std::string& file, const std::string& type) {
    SCOPED_TRACE(file);
    Rows csv = parseCsv(readFile(out / file));
    ASSERT_FALSE(csv.empty());
    Row header;
    // The header is taken from the live schema, so a new column in samples must show up in the
    // export as well.
    for (const Row& column : db.rows("SELECT name FROM pragma_table_info('samples')"))
      header.push_back(column[0]);
    EXPECT_EQ(csv.front(), header);
    csv.erase(csv.begin());
    // The uuid settles equal start times, which makes the order total and lets the rows be
    // compared by position.
    Rows stored = db.rows("SELECT * FROM samples WHERE type = ? ORDER BY start_at, uuid", {type});
    // An ASSERT, because the loop indexes both lists with the same i.
    ASSERT_EQ(csv.size(), stored.size());
    for (std::size_t i = 0; i < csv.size(); ++i) {
      ASSERT_EQ(csv[i].size(), header.size());
      // The value is fetched again as a double, because the text in `stored` is SQLite's own
      // rendering and may have fewer digits than the export.
      const auto number = db.real("SELECT value FROM samples WHERE uuid = ?", {*stored[i][0]});
      EXPECT_EQ(csv[i][kValue] ? std::stod(*csv[i][kValue]) : 0.0, number);
      // The line above treats an absent field as 0.0, so a NULL written as 0 would pass it; this
      // check tells the two apart.
      EXPECT_EQ(csv[i][kValue].has_value(), stored[i][kValue].has_value());
      // With the value already compared, the stored text replaces the exported one so that the
      // final comparison covers the other columns exactly.
      csv[i][kValue] = stored[i][kValue];
    }
    EXPECT_EQ(csv, stored);
  }
};

TEST_F(ExportTest, EveryTypeReadsBackAsTheSamplesTable) {
  const auto before = snapshot(data);
  const Outcome run = tool({"--data", data.string(), "export", "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The space and both quotation marks of the sleep type each become an underscore, giving
  // sleep__deep_.
  EXPECT_EQ(files(),
            (std::vector<std::string>{"category.sleep__deep_.csv", "quantity.heart_rate.csv",
                                      "quantity.step_count.csv"}));
  expectTable("category.sleep__deep_.csv", "category.sleep \"deep\"");
  expectTable("quantity.heart_rate.csv", "quantity.heart_rate");
  expectTable("quantity.step_count.csv", "quantity.step_count");
  // 0.1 + 0.2 needs all 17 digits; SQLite's own text would round it.
  EXPECT_NE(readFile(out / "quantity.heart_rate.csv").find(",0.30000000000000004,"),
            std::string::npos);
  // The fixture sends six samples and later deletes H-2, which leaves five; the deletion of X-9
  // matches no sample.
  EXPECT_NE(run.out.find("exported 5 samples into 3 files in " + out.string() + "\n"),
            std::string::npos);
  // Bytes and modification times must both be unchanged: exporting may not write to the data
  // folder.
  EXPECT_EQ(snapshot(data), before);
  for (const std::string& name : files()) {
    const auto perms = std::filesystem::status(out / name).permissions();
    // The mask keeps the group and other bits, so a single one of them fails the test, while the
    // owner's bits are free to vary.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
  }
}

TEST_F(ExportTest, QuotesCommasQuotesAndLineBreaks) {
  struct Case {
    const char* text;
    const char* written;
  };
  // `written` is the exact field expected in the file. The empty text must appear as two quotes,
  // because parseCsv reads a bare empty field as NULL.
  const Case cases[] = {
      {"plain", "plain"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"dos\r\nline", "\"dos\r\nline\""},
      {"", "\"\""},
      {"Schlaf – 睡眠", "Schlaf – 睡眠"},
  };
  std::vector<SyncSample> samples;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // The index serves as the hour's second digit, so this works for at most ten cases. It also
    // makes start order equal case order, which lets rows[i + 1] be matched with cases[i] below.
    samples.push_back(sample("Q-" + std::to_string(i), "quoting",
                             "2024-05-03T0" + std::to_string(i) + ":00:00Z", 1.5,
                             {{"note", cases[i].text}}));
    // The same text goes through the export twice, as a plain column and inside the metadata JSON,
    // whose own quotes need doubling too.
    samples.back().sourceName = cases[i].text;
  }
  ingest(batch("9b2f6c1e-4a7d-4e8b-8c3f-1d2e3f4a5b6c", samples), instant(2024, 5, 6, 8, 0, 0, 0));

  const Outcome run =
      tool({"--data", data.string(), "export", "--out", out.string(), "--type", "quoting"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = readFile(out / "quoting.csv");
  const Rows rows = parseCsv(text);
  ASSERT_EQ(rows.size(), std::size(cases) + 1);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].written);
    const Row& row = rows[i + 1];
    // value_text, unit and source_bundle are NULL; source_name is the case.
    EXPECT_NE(text.find(std::string(",,") + cases[i].written + ",,"), std::string::npos);
    EXPECT_EQ(row[5], std::nullopt);
    EXPECT_EQ(row[7], cases[i].text);
    EXPECT_EQ(row[10], db.value("SELECT metadata_json FROM samples WHERE uuid = ?",
                                {"Q-" + std::to_string(i)}));
  }
  expectTable("quoting.csv", "quoting");
}

TEST_F(ExportTest, TypeAndTimeFilters) {
  struct Case {
    std::vector<std::string> options;
    std::map<std::string, std::vector<std::string>> uuids;  // per file
  };
  // --since includes its instant and --until does not: in the last case S-1 starts exactly at the
  // lower bound and stays, while S-2 starts exactly at the upper bound and goes. A bare month
  // stands for its start, so --until 2024-05 leaves out all of May. Without --type, a type with no
  // rows in the range still gets a file.
  const Case cases[] = {
      {{"--type", "quantity.heart_rate"}, {{"quantity.heart_rate.csv", {"H-1", "H-3"}}}},
      {{"--since", "2024-05-01"},
       {{"category.sleep__deep_.csv", {"Z-1"}},
        {"quantity.heart_rate.csv", {"H-3"}},
        {"quantity.step_count.csv", {"S-2"}}}},
      {{"--until", "2024-05"},
       {{"category.sleep__deep_.csv", {}},
        {"quantity.heart_rate.csv", {"H-1"}},
        {"quantity.step_count.csv", {"S-1"}}}},
      {{"--type", "quantity.step_count", "--since", "2024-04-30T10:00:00Z", "--until",
        "2024-05-01T09:00:00Z"},
       {{"quantity.step_count.csv", {"S-1"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options.front() + " " + c.options[1]);
    std::filesystem::remove_all(out);
    std::vector<std::string> arguments{"--data", data.string(), "export", "--out", out.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome run = tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    std::map<std::string, std::vector<std::string>> got;
    for (const std::string& name : files()) {
      const Rows rows = parseCsv(readFile(out / name));
      // Makes an entry even for a file with only a header; otherwise the empty sleep list under
      // --until 2024-05 would have nothing to equal.
      got[name];
      for (std::size_t i = 1; i < rows.size(); ++i) got[name].push_back(*rows[i][0]);
    }
    EXPECT_EQ(got, c.uuids);
  }
}

// Start times were once compared as text, so a value without milliseconds or
// a start with an offset landed on the wrong side. The 12:00:00Z instant is
// written six ways; the +23:00 and -13:00 ones have another date than
// their UTC date.
TEST_F(ExportTest, TimeFiltersCompareInstantsWhateverTheOffset) {
  // Worked out in UTC, 20:00+08:00, 04:00-08:00, 11:00+23:00 on 2 May and 23:00-13:00 on 30 April
  // are all noon on 1 May, while 19:59:59+08:00 is one second earlier. The text that is no time
  // belongs to none of the expected lists: with a time filter set it is left out.
  const std::vector<std::string> starts = {
      "2024-05-01T11:59:59.999Z",      "2024-05-01T12:00:00.000Z",  "2024-05-01T12:00:00Z",
      "2024-05-01T20:00:00.000+08:00", "2024-05-01T19:59:59+08:00", "2024-05-01T04:00:00-08:00",
      "2024-05-02T11:00:00+23:00",     "2024-04-30T23:00:00-13:00", "not a time",
  };
  std::vector<SyncSample> samples;
  // Each start doubles as the uuid, so the first CSV column names the spelling that passed the
  // filter.
  for (const std::string& start : starts) samples.push_back(sample(start, "t", start));
  ingest(batch("8a1d2c3b-4e5f-4a6b-9c7d-0e1f2a3b4c5d", samples), instant(2024, 5, 6, 8, 0, 0, 0));
  const std::vector<std::string> noon = {
      "2024-04-30T23:00:00-13:00", "2024-05-01T04:00:00-08:00",     "2024-05-01T12:00:00.000Z",
      "2024-05-01T12:00:00Z",      "2024-05-01T20:00:00.000+08:00", "2024-05-02T11:00:00+23:00"};
  const std::vector<std::string> before = {"2024-05-01T11:59:59.999Z", "2024-05-01T19:59:59+08:00"};
  std::vector<std::string> all = noon;
  all.insert(all.end(), before.begin(), before.end());
  // Rows come out in the text order of their starts, not by instant: 19:59:59+08:00 follows
  // 12:00:00Z although it is a second earlier.
  std::sort(all.begin(), all.end());
  struct Case {
    std::vector<std::string> options;
    std::vector<std::string> uuids;  // in start text order
  };
  // The day and month bounds catch comparison by text. The start dated 2 May at +23:00 must fail
  // --since 2024-05-02 and pass --until 2024-05-02, and the one dated 30 April at -13:00 must
  // count as May.
  const Case cases[] = {
      {{"--since", "2024-05-01T12:00:00Z"}, noon},
      {{"--since", "2024-05-01T12:00:00.000Z"}, noon},
      {{"--since", "2024-05-01T20:00:00+08:00"}, noon},
      {{"--until", "2024-05-01T12:00:00Z"}, before},
      {{"--until", "2024-05-01T13:00:00+01:00"}, before},
      {{"--until", "2024-05-01T13:00:00Z"}, all},
      {{"--since", "2024-05-01T12:00:00.001Z"}, {}},
      {{"--since", "2024-05-02"}, {}},
      {{"--until", "2024-05-02"}, all},
      {{"--since", "2024-05", "--until", "2024-06"}, all},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.options));
    std::filesystem::remove_all(out);
    std::vector<std::string> arguments{"--data",     data.string(), "export", "--out",
                                       out.string(), "--type",      "t"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome run = tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    std::vector<std::string> uuids;
    const Rows rows = parseCsv(readFile(out / "t.csv"));
    for (std::size_t i = 1; i < rows.size(); ++i) uuids.push_back(*rows[i][0]);
    EXPECT_EQ(uuids, c.uuids);
  }
}

TEST_F(ExportTest, TheLastLineCountsInSingularAndPlural) {
  struct Case {
    std::vector<std::string> options;
    std::string said;
  };
  // Rows, samples and files are each counted, and zero takes the plural. In the last case H-3
  // starts exactly at the bound and drops out, which leaves H-1 and S-1; the sleep file has no
  // rows but still counts as the third file.
  const Case cases[] = {
      {{"--type", "quantity.heart_rate", "--since", "2024-05-01"},
       "quantity.heart_rate.csv  1 row\nexported 1 sample into 1 file in "},
      {{"--type", "quantity.heart_rate"},
       "quantity.heart_rate.csv  2 rows\nexported 2 samples into 1 file in "},
      {{"--type", "quantity.step_count", "--since", "2030-01"},
       "quantity.step_count.csv  0 rows\nexported 0 samples into 1 file in "},
      {{"--until", "2024-05-01T08:00:00.000Z"},
       "quantity.step_count.csv  1 row\nexported 2 samples into 3 files in "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::filesystem::remove_all(out);
    std::vector<std::string> arguments{"--data", data.string(), "export", "--out", out.string()};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    const Outcome run = tool(arguments);
    ASSERT_EQ(run.status, 0) << run.err;
    // Only the end is compared, so lines for files listed earlier do not matter.
    EXPECT_TRUE(run.out.ends_with(c.said + out.string() + "\n")) << run.out;
  }
}

// An unknown type used to give an empty file and success, which reads as
// "no samples in that time" rather than "mistyped".
TEST_F(ExportTest, AnUnknownTypeIsAFailureAndWritesNothing) {
  // The second name is a prefix of a stored type and the third differs from it only in case, so
  // neither kind of loose match may succeed.
  for (const char* type : {"no.such.type", "quantity.heart", "QUANTITY.HEART_RATE"}) {
    SCOPED_TRACE(type);
    const Outcome run =
        tool({"--data", data.string(), "export", "--out", out.string(), "--type", type});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("dovra-data: no sample has the type \"") + type +
                           "\" (dovra-data summary lists the types)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// A second phone, named with spaces and Chinese, sends a sample of its own
// and writes S-2 anew: S-2 is its sample now. --device takes the name as
// summary lists it, exactly; every other name is a failure that writes
// nothing.
TEST_F(ExportTest, DeviceWritesOnlyThatPhonesSamples) {
  const std::string mei = "美玲 的 iPhone";
  SyncBatch second = batch("4e7a1b2c-3d4e-4f50-8a6b-7c8d9e0f1a2b",
                           {sample("S-2", "quantity.step_count", "2024-05-01T09:00:00Z", 800),
                            sample("M-1", "quantity.heart_rate", "2024-05-06T08:00:00Z", 95)});
  second.device = mei;
  ingest(second, instant(2024, 5, 6, 9, 0, 0, 0));
  const Outcome summary = tool({"--data", data.string(), "summary"});
  // The row reads one batch, two samples and the receipt time given to ingest. The count of two
  // already includes S-2, which has moved over from the first phone.
  ASSERT_NE(summary.out.find("\n" + mei + "        1        2  2024-05-06T09:00:00.000Z\n"),
            std::string::npos)
      << summary.out;
  const struct {
    std::string device;
    std::vector<std::string> files;  // a type the phone has none of gets no file
  } cases[] = {
      {mei, {"quantity.heart_rate.csv", "quantity.step_count.csv"}},
      {"iPhone",
       {"category.sleep__deep_.csv", "quantity.heart_rate.csv", "quantity.step_count.csv"}},
  };
  for (const auto& [device, expected] : cases) {
    SCOPED_TRACE(device);
    std::filesystem::remove_all(out);
    const Outcome run =
        tool({"--data", data.string(), "export", "--out", out.string(), "--device", device});
    ASSERT_EQ(run.status, 0) << run.err;
    std::set<std::string> written;
    for (const std::string& name : files()) {
      Rows csv = parseCsv(readFile(out / name));
      for (std::size_t i = 1; i < csv.size(); ++i) written.insert(*csv[i][0]);
    }
    // A sample belongs to the phone of the batch that its batch_id names, so S-2 is expected under
    // the second phone only, with H-1, H-3, S-1 and Z-1 left to the first.
    std::set<std::string> stored;
    for (const Row& row : db.rows("SELECT s.uuid FROM samples s JOIN ingest_batches b ON "
                                  "b.batch_id = s.batch_id WHERE b.device = ?",
                                  {device}))
      stored.insert(*row[0]);
    EXPECT_EQ(written, stored);
    // Two empty sets would also be equal, so the query must have found something.
    EXPECT_FALSE(stored.empty());
    EXPECT_EQ(files(), expected);
  }
  // In turn: a prefix of the real name, another letter case, a leading space, and a name that no
  // batch carries.
  for (const char* name : {"美玲", "美玲 的 iphone", " 美玲 的 iPhone", "Alice"}) {
    SCOPED_TRACE(name);
    std::filesystem::remove_all(out);
    const Outcome run =
        tool({"--data", data.string(), "export", "--out", out.string(), "--device", name});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, std::string("dovra-data: no batch came from the phone \"") + name +
                           "\" (dovra-data summary lists the phones)\n");
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// More rows than one read chunk, with many equal start times on both sides
// of every chunk boundary: each row must come exactly once, in order.
TEST_F(ExportTest, LongTypesComeWholeAcrossChunks) {
  constexpr int kRows = 12345;
  std::vector<SyncSample> samples;
  for (int i = 0; i < kRows; ++i) {
    char uuid[16];
    // 7919 and 12345 share no factor, so the products modulo kRows take each number from 0 to
    // 12344 once: i = 0, 1, 2 give 0, 7919, 3493. The uuids are thus unique but arrive out of
    // order, and the export has to sort them. The largest product, about 98 million, fits an int.
    std::snprintf(uuid, sizeof uuid, "L-%05d", (i * 7919) % kRows);
    // Three start times shared by 12345 rows make 4115 ties each, so paging by start time alone
    // would skip or repeat rows.
    samples.push_back(
        sample(uuid, "long", "2024-05-0" + std::to_string(1 + i % 3) + "T00:00:00Z", i));
  }
  ingest(batch("5e1b8f2a-0c3d-4e6f-9a7b-8c9d0e1f2a3b", samples), instant(2024, 5, 6, 8, 0, 0, 0));

  const Outcome run =
      tool({"--data", data.string(), "export", "--out", out.string(), "--type", "long"});
  ASSERT_EQ(run.status, 0) << run.err;
  const Rows rows = parseCsv(readFile(out / "long.csv"));
  ASSERT_EQ(rows.size(), kRows + 1u);
  std::set<std::string> seen;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    seen.insert(*rows[i][0]);
    if (i > 1) {
      // Column 2 is the start and column 0 the uuid. The strict comparison fails on a repeated row
      // as well as on a wrong order.
      EXPECT_LT(std::tie(*rows[i - 1][2], *rows[i - 1][0]), std::tie(*rows[i][2], *rows[i][0]));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kRows));
  EXPECT_NE(run.out.find("long.csv  12345 rows\n"), std::string::npos) << run.out;
}

TEST_F(ExportTest, TypesNeverLeaveTheOutputFolder) {
  // The first type would resolve to a path beside the export folder if used as it stands, the
  // second gives no name at all, the third clashes with the name the second falls back to, and the
  // fourth is too long for common file systems.
  ingest(
      batch("6f2c9a3b-1d4e-4f70-8b8c-9d0e1f2a3b4c",
            {sample("P-1", "../escape/type", "2024-05-06T00:00:00Z"),
             sample("P-2", "", "2024-05-06T00:00:00Z"), sample("P-3", "_", "2024-05-06T00:00:00Z"),
             sample("P-4", std::string(300, 'a'), "2024-05-06T00:00:00Z")}),
      instant(2024, 5, 6, 8, 0, 0, 0));
  const Outcome run = tool({"--data", data.string(), "export", "--out", out.string()});
  ASSERT_EQ(run.status, 0) << run.err;
  // The whole home is listed, not just `out`, so a file at escape/type.csv next to the export
  // folder would be seen.
  for (const std::string& path : tree(home.path())) {
    EXPECT_TRUE(path.starts_with(layout::kDataFolder) || path.starts_with("export")) << path;
  }
  // Slashes become underscores, a name starting with a dot gets one in front, and 300 letters are
  // cut to 200. The empty type and "_" both come to "_", so the second of them gets the suffix -2.
  EXPECT_EQ(files(),
            (std::vector<std::string>{"_-2.csv", "_.._escape_type.csv", "_.csv",
                                      std::string(200, 'a') + ".csv", "category.sleep__deep_.csv",
                                      "quantity.heart_rate.csv", "quantity.step_count.csv"}));
  // The names alone do not show which type went where, so the first data row, after the header,
  // identifies it. at() throws on a missing row, which fails the test instead of reading out of
  // range.
  const auto firstUuid = [&](const char* name) {
    return parseCsv(readFile(out / name)).at(1).at(0);
  };
  EXPECT_EQ(firstUuid("_.csv"), "P-2");
  EXPECT_EQ(firstUuid("_.._escape_type.csv"), "P-1");
  EXPECT_EQ(firstUuid("_-2.csv"), "P-3");
}

}  // namespace
}  // namespace dovra::tools_test

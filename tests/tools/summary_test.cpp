#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "tests/support/one_line_cases.h"
#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

using SummaryTest = ThreeBatches;

TEST_F(SummaryTest, TextAlignsTheCountsPerType) {
  const Outcome run = tool({"--data", data.string(), "summary"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The size is SQLite's business; only its form is checked.
  const std::size_t size = run.out.find("database      "), end = run.out.find('\n', size);
  ASSERT_NE(end, std::string::npos);
  EXPECT_TRUE(run.out.substr(size, end - size).ends_with(" KiB")) << run.out;
  EXPECT_EQ(run.out.substr(0, size) + run.out.substr(end + 1),
            "data folder   " + data.string() +
                "\n"
                "batches       3\n"
                "last receipt  2024-05-05T14:03:07.250Z\n"
                "tombstones    2\n"
                "samples       5\n"
                "\n"
                "type                   count  first start           last start\n"
                "category.sleep \"deep\"      1  2024-05-04T23:00:00Z  2024-05-04T23:00:00Z\n"
                "quantity.heart_rate        2  2024-04-30T08:00:00Z  2024-05-01T08:00:00Z\n"
                "quantity.step_count        2  2024-04-30T10:00:00Z  2024-05-01T09:00:00Z\n"
                "\n"
                "phone   batches  samples  last receipt\n"
                "iPhone        3        5  2024-05-05T14:03:07.250Z\n");
}

// Types were once padded by bytes and printed raw: a Chinese or accented
// type pushed its row out of line, and an escape sequence reached the
// terminal.
TEST(SummaryText, TypesFromThePhoneArePaddedByWidthAndEscaped) {
  struct Case {
    std::string type;   // as stored
    std::string shown;  // as printed
    std::size_t width;  // columns the printed text takes
    std::string json;   // what a JSON reader gets back
  };
  const Case cases[] = {
      {"HKQuantityTypeIdentifierHeartRate", "HKQuantityTypeIdentifierHeartRate", 33,
       "HKQuantityTypeIdentifierHeartRate"},
      {"心率", "心率", 4, "心率"},
      {"步数 ｶ", "步数 ｶ", 6, "步数 ｶ"},
      {"Cafe\u0301 Schlaf", "Cafe\u0301 Schlaf", 11, "Cafe\u0301 Schlaf"},
      {"\x1b[2Jgone", "\\x1B[2Jgone", 11, "\x1b[2Jgone"},
      {"tab\there\r\n", "tab\\x09here\\x0D\\x0A", 19, "tab\there\r\n"},
      {"\u202eevil", "\\u202Eevil", 10, "\u202eevil"},
      {"c1\u009b", "c1\\u009B", 8, "c1\u009b"},
      {"back\\slash", "back\\\\slash", 11, "back\\slash"},
      {"bad\xff\xc3", "bad\\xFF\\xC3", 11, "bad\ufffd\ufffd"},
      // Wide by Unicode's East Asian width though outside the CJK blocks:
      // an alarm clock and a star, each two columns.
      {"\u23f0 \u2b50 alarm", "\u23f0 \u2b50 alarm", 11, "\u23f0 \u2b50 alarm"},
      {"\u95f9\u949f\u23f0", "\u95f9\u949f\u23f0", 6, "\u95f9\u949f\u23f0"},
      {"a\u0308\u0323 marks", "a\u0308\u0323 marks", 7, "a\u0308\u0323 marks"},
  };
  test::TempDir home;
  const std::filesystem::path data = layout::dataFolder(home.path());
  { Storage created(data); }
  Inspector db(layout::database(data));
  std::size_t typeWidth = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    // Written directly: ingest would never store text that is not UTF-8.
    db.rows(
        "INSERT INTO samples (uuid, type, start_at, end_at, batch_id, updated_at) VALUES (?1, ?2, "
        "'2024-05-01T08:00:00.000Z', '2024-05-01T08:00:00.000Z', 'b', 't')",
        {std::to_string(i), cases[i].type});
    typeWidth = std::max(typeWidth, cases[i].width);
  }
  const Outcome text = dovraData({"--data", data.string(), "summary"}, home.path());
  ASSERT_EQ(text.status, 0) << text.err;
  for (const char c : text.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20);
  const Outcome json = dovraData({"--data", data.string(), "summary", "--json"}, home.path());
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(db.value("SELECT json_valid(?)", {json.out}), "1") << json.out;
  std::set<std::string> typesRead;
  for (const Inspector::Row& row :
       db.rows("SELECT json_extract(value, '$.type') FROM json_each(?, '$.types')", {json.out}))
    typesRead.insert(*row[0]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string line = "\n";
    line.append(c.shown);
    line.append(typeWidth - c.width, ' ');
    line.append("      1  2024-05-01T08:00:00.000Z  2024-05-01T08:00:00.000Z\n");
    EXPECT_NE(text.out.find(line), std::string::npos) << text.out;
    EXPECT_EQ(typesRead.count(c.json), 1u);
  }
}

// The terminal shows phone text exactly as the data window does: each type
// is stored byte for byte (a NUL and ill-formed UTF-8 included, which ingest
// never writes, hence SQL) and printed by the one-line rule.
TEST(SummaryText, ShowsTheOneLineEscapes) {
  test::TempDir home;
  const std::filesystem::path data = layout::dataFolder(home.path());
  { Storage created(data); }
  Inspector db(layout::database(data));
  int uuid = 0;
  for (const test::OneLineCase& c : test::kOneLineCases) {
    std::string hex;
    for (const unsigned char byte : c.phone) {
      constexpr char kDigits[] = "0123456789ABCDEF";
      hex += kDigits[byte >> 4];
      hex += kDigits[byte & 0xF];
    }
    db.rows(
        "INSERT INTO samples (uuid, type, start_at, end_at, batch_id, updated_at) VALUES (?1, "
        "CAST(X'" +
            hex + "' AS TEXT), '2024-05-01T08:00:00Z', '2024-05-01T08:00:00Z', 'b', 't')",
        {std::to_string(uuid++)});
  }
  const Outcome text = dovraData({"--data", data.string(), "summary"}, home.path());
  ASSERT_EQ(text.status, 0) << text.err;
  std::vector<std::string> lines;
  std::istringstream printed(text.out);
  for (std::string line; std::getline(printed, line);) lines.push_back(line);
  for (const test::OneLineCase& c : test::kOneLineCases) {
    SCOPED_TRACE(c.name);
    // The type column, then padding, then the count: a line that starts
    // with `shown` followed by spaces and the count is the type's own.
    const auto own = [&](const std::string& line) {
      if (!line.starts_with(c.shown)) return false;
      const std::size_t count = line.find_first_not_of(' ', c.shown.size());
      return count > c.shown.size() && count != std::string::npos &&
             line.compare(count, 3, "1  ") == 0;
    };
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), own), 1) << text.out;
  }
}

TEST_F(SummaryTest, JsonCarriesTheSameFigures) {
  const Outcome run = tool({"--data", data.string(), "summary", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  // SQLite's own JSON reader checks that the text is JSON and picks it apart.
  const auto at = [&](const std::string& path) {
    return db.value("SELECT json_extract(?, ?)", {run.out, path});
  };
  EXPECT_EQ(db.value("SELECT json_valid(?)", {run.out}), "1");
  EXPECT_EQ(at("$.data_folder"), data.string());
  EXPECT_EQ(at("$.database_bytes"),
            std::to_string(std::filesystem::file_size(layout::database(data))));
  EXPECT_EQ(at("$.batches"), "3");
  EXPECT_EQ(at("$.last_receipt"), "2024-05-05T14:03:07.250Z");
  EXPECT_EQ(at("$.tombstones"), "2");
  EXPECT_EQ(at("$.samples"), "5");
  EXPECT_EQ(db.value("SELECT json_array_length(?, '$.types')", {run.out}), "3");
  EXPECT_EQ(at("$.types[0].type"), "category.sleep \"deep\"");
  EXPECT_EQ(at("$.types[1].type"), "quantity.heart_rate");
  EXPECT_EQ(at("$.types[1].count"), "2");
  EXPECT_EQ(at("$.types[1].first_start"), "2024-04-30T08:00:00Z");
  EXPECT_EQ(at("$.types[1].last_start"), "2024-05-01T08:00:00Z");
  EXPECT_EQ(db.value("SELECT json_array_length(?, '$.phones')", {run.out}), "1");
  EXPECT_EQ(at("$.phones[0].device"), "iPhone");
  EXPECT_EQ(at("$.phones[0].batches"), "3");
  EXPECT_EQ(at("$.phones[0].samples"), "5");
  EXPECT_EQ(at("$.phones[0].last_receipt"), "2024-05-05T14:03:07.250Z");
}

TEST(SummaryEmpty, ANewDatabaseHasNoReceiptAndNoTypes) {
  test::TempDir home;
  const std::filesystem::path data = layout::dataFolder(home.path());
  { Storage created(data); }
  // No --data: the data folder in the home folder is the default.
  const Outcome text = dovraData({"summary"}, home.path());
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("data folder   " + data.string() + "\n"), std::string::npos);
  EXPECT_NE(text.out.find("last receipt  none\ntombstones    0\nsamples       0\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("type"), std::string::npos);

  const Outcome json = dovraData({"summary", "--json"}, home.path());
  Inspector db(layout::database(data));
  EXPECT_EQ(db.value("SELECT json_type(?, '$.last_receipt')", {json.out}), "null");
  EXPECT_EQ(db.value("SELECT json_array_length(?, '$.types')", {json.out}), "0");
}

}  // namespace
}  // namespace dovra::tools_test

/*
 * Gathers the totals of one data folder and prints them to standard output, either as aligned text
 * tables or as one line of JSON. All reading happens first and ends in a single Summary value,
 * which the printers only format, so an exception from the reading leaves no half-written output.
 * The text tables measure their columns over all rows before printing a heading, while the JSON is
 * streamed field by field.
 */
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

struct Summary {
  std::string folder;
  // Size of the reader's one file, not of the whole folder.
  std::uintmax_t bytes = 0;
  DataSummary data;
};

Summary collect(const Options& options) {
  Reader reader = openReader(options.data);
  Summary summary;
  summary.folder = options.data.string();
  summary.bytes = std::filesystem::file_size(reader.file());
  // Only a DovraError from summary() is turned into a readFailure naming the file; exceptions from
  // opening or from file_size() pass through unchanged.
  try {
    summary.data = reader.summary();
  } catch (const DovraError& error) {
    throw readFailure(error, reader.file());
  }
  return summary;
}

// Pads by display width, so that wide and combining characters line up.
std::string padded(const std::string& text, std::size_t width) {
  // The comparison keeps the unsigned subtraction from wrapping: at width 5, a text of 3 columns
  // gets two spaces and one of 7 is returned as it is.
  const std::size_t shown = displayWidth(text);
  return text + std::string(width > shown ? width - shown : 0, ' ');
}

void printTypes(const DataSummary& s);
void printPhones(const DataSummary& s);

void printText(const Summary& summary) {
  const DataSummary& s = summary.data;
  std::cout << "data folder   " << oneLine(summary.folder) << "\n"
            << "database      " << humanSize(summary.bytes) << "\n"
            << "batches       " << s.batches << "\n"
            << "last receipt  " << oneLine(s.lastReceipt.value_or("none")) << "\n"
            << "tombstones    " << s.tombstones << "\n"
            << "samples       " << s.samples << "\n";
  printTypes(s);
  printPhones(s);
}

// An empty device text is shown as "", as --device takes it.
std::string phoneName(const std::string& device) {
  return device.empty() ? "\"\"" : oneLine(device);
}

void printPhones(const DataSummary& s) {
  if (s.phones.empty()) return;
  // The starting widths are the lengths of the headings, so a column is never narrower than its
  // title; a count of 12345678 widens its column from 7 to 8.
  std::size_t nameWidth = 5, batchWidth = 7, sampleWidth = 7;
  for (const PhoneSummary& p : s.phones) {
    // Measures the name as printed, so an empty device counts as two columns for its quotes.
    nameWidth = std::max(nameWidth, displayWidth(phoneName(p.device)));
    batchWidth = std::max(batchWidth, std::to_string(p.batches).size());
    sampleWidth = std::max(sampleWidth, std::to_string(p.samples).size());
  }
  // Bytes equal columns here because only digits and ASCII headings are passed. The width must
  // cover the text, as the loop above ensures, or the subtraction would wrap.
  const auto right = [](const std::string& text, std::size_t width) {
    return std::string(width - text.size(), ' ') + text;
  };
  std::cout << "\n"
            << padded("phone", nameWidth) << "  " << right("batches", batchWidth) << "  "
            << right("samples", sampleWidth) << "  last receipt\n";
  for (const PhoneSummary& p : s.phones) {
    std::cout << padded(phoneName(p.device), nameWidth) << "  "
              << right(std::to_string(p.batches), batchWidth) << "  "
              << right(std::to_string(p.samples), sampleWidth) << "  " << oneLine(p.lastReceipt)
              << "\n";
  }
}

void printTypes(const DataSummary& s) {
  if (s.types.empty()) return;
  struct Line {
    std::string type, count, first, last;
  };
  // Cells are kept in their printed form because the widths must be known before the first row
  // goes out. The last column needs no width, since nothing follows it.
  std::vector<Line> lines;
  std::size_t typeWidth = 4, countWidth = 5, firstWidth = 11;
  for (const TypeSummary& t : s.types) {
    lines.push_back(
        {oneLine(t.type), std::to_string(t.count), oneLine(t.firstStart), oneLine(t.lastStart)});
    typeWidth = std::max(typeWidth, displayWidth(lines.back().type));
    countWidth = std::max(countWidth, lines.back().count.size());
    firstWidth = std::max(firstWidth, displayWidth(lines.back().first));
  }
  const auto count = [&](const std::string& text) {
    return std::string(countWidth - text.size(), ' ') + text;
  };
  std::cout << "\n"
            << padded("type", typeWidth) << "  " << count("count") << "  "
            << padded("first start", firstWidth) << "  last start\n";
  for (const Line& line : lines) {
    std::cout << padded(line.type, typeWidth) << "  " << count(line.count) << "  "
              << padded(line.first, firstWidth) << "  " << line.last << "\n";
  }
}

void printJson(const Summary& summary) {
  const DataSummary& s = summary.data;
  // jsonText() adds the quotes itself. A missing last receipt becomes a bare null, where the text
  // output says none.
  std::cout << "{\"data_folder\":" << jsonText(summary.folder)
            << ",\"database_bytes\":" << summary.bytes << ",\"batches\":" << s.batches
            << ",\"last_receipt\":" << (s.lastReceipt ? jsonText(*s.lastReceipt) : "null")
            << ",\"tombstones\":" << s.tombstones << ",\"samples\":" << s.samples << ",\"types\":[";
  for (std::size_t i = 0; i < s.types.size(); ++i) {
    const TypeSummary& t = s.types[i];
    // The comma goes before each element except the first, so an empty list still gives a valid
    // [].
    std::cout << (i ? "," : "") << "{\"type\":" << jsonText(t.type) << ",\"count\":" << t.count
              << ",\"first_start\":" << jsonText(t.firstStart)
              << ",\"last_start\":" << jsonText(t.lastStart) << "}";
  }
  std::cout << "],\"phones\":[";
  for (std::size_t i = 0; i < s.phones.size(); ++i) {
    const PhoneSummary& p = s.phones[i];
    std::cout << (i ? "," : "") << "{\"device\":" << jsonText(p.device)
              << ",\"batches\":" << p.batches << ",\"samples\":" << p.samples
              << ",\"last_receipt\":" << jsonText(p.lastReceipt) << "}";
  }
  std::cout << "]}\n";
}

}  // namespace

// The status is always 0 on return; failures leave as exceptions.
int summary(const Options& options) {
  const Summary collected = collect(options);
  options.json ? printJson(collected) : printText(collected);
  return 0;
}

}  // namespace dovra::data

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

struct Summary {
  std::string folder;
  std::uintmax_t bytes = 0;
  DataSummary data;
};

Summary collect(const Options& options) {
  DataReader reader = openReader(options.data);
  Summary summary;
  summary.folder = options.data.string();
  summary.bytes = std::filesystem::file_size(reader.file());
  try {
    summary.data = reader.summary();
  } catch (const DovraError& error) {
    throw readFailure(error, reader.file());
  }
  return summary;
}

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

void printText(const Summary& summary) {
  const DataSummary& s = summary.data;
  std::cout << "data folder   " << summary.folder << "\n"
            << "database      " << humanSize(summary.bytes) << "\n"
            << "batches       " << s.batches << "\n"
            << "last receipt  " << s.lastReceipt.value_or("none") << "\n"
            << "tombstones    " << s.tombstones << "\n"
            << "samples       " << s.samples << "\n";
  if (s.types.empty()) return;
  std::size_t typeWidth = 4, countWidth = 5, firstWidth = 11;
  for (const TypeSummary& t : s.types) {
    typeWidth = std::max(typeWidth, t.type.size());
    countWidth = std::max(countWidth, std::to_string(t.count).size());
    firstWidth = std::max(firstWidth, t.firstStart.size());
  }
  const auto count = [&](const std::string& text) {
    return std::string(countWidth - text.size(), ' ') + text;
  };
  std::cout << "\n"
            << padded("type", typeWidth) << "  " << count("count") << "  "
            << padded("first start", firstWidth) << "  last start\n";
  for (const TypeSummary& t : s.types) {
    std::cout << padded(t.type, typeWidth) << "  " << count(std::to_string(t.count)) << "  "
              << padded(t.firstStart, firstWidth) << "  " << t.lastStart << "\n";
  }
}

std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void printJson(const Summary& summary) {
  const DataSummary& s = summary.data;
  std::cout << "{\"data_folder\":" << jsonString(summary.folder)
            << ",\"database_bytes\":" << summary.bytes << ",\"batches\":" << s.batches
            << ",\"last_receipt\":" << (s.lastReceipt ? jsonString(*s.lastReceipt) : "null")
            << ",\"tombstones\":" << s.tombstones << ",\"samples\":" << s.samples << ",\"types\":[";
  for (std::size_t i = 0; i < s.types.size(); ++i) {
    const TypeSummary& t = s.types[i];
    std::cout << (i ? "," : "") << "{\"type\":" << jsonString(t.type) << ",\"count\":" << t.count
              << ",\"first_start\":" << jsonString(t.firstStart)
              << ",\"last_start\":" << jsonString(t.lastStart) << "}";
  }
  std::cout << "]}\n";
}

}  // namespace

int summary(const Options& options) {
  const Summary collected = collect(options);
  options.json ? printJson(collected) : printText(collected);
  return 0;
}

}  // namespace dovra::data

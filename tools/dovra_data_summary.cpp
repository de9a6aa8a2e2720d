#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "tools/dovra_data.h"

namespace dovra::data {
namespace {

struct TypeCount {
  std::string type;
  std::int64_t count = 0;
  std::string first, last;  // start times, as stored
};

struct Summary {
  std::string folder;
  std::uintmax_t bytes = 0;
  std::int64_t batches = 0;
  std::optional<std::string> lastReceipt;
  std::int64_t tombstones = 0;
  std::int64_t samples = 0;
  std::vector<TypeCount> types;
};

// All queries in one read transaction, so the figures agree with each other.
Summary collect(const Options& options) {
  Database database(options.data);
  Summary summary;
  summary.folder = options.data.string();
  summary.bytes = std::filesystem::file_size(database.file());
  database.exec("BEGIN");
  auto batches = database.query("SELECT count(*), max(received_at) FROM ingest_batches");
  batches.step();
  summary.batches = batches.integer(0);
  if (batches.kind(1) != Database::Query::Kind::null) {
    summary.lastReceipt = std::string(batches.text(1));
  }
  auto tombstones = database.query("SELECT count(*) FROM deleted_samples");
  tombstones.step();
  summary.tombstones = tombstones.integer(0);
  auto types = database.query(
      "SELECT type, count(*), min(start_at), max(start_at) FROM samples GROUP BY type ORDER BY "
      "type");
  while (types.step()) {
    summary.types.push_back({std::string(types.text(0)), types.integer(1),
                             std::string(types.text(2)), std::string(types.text(3))});
    summary.samples += summary.types.back().count;
  }
  database.exec("COMMIT");
  return summary;
}

std::string padded(const std::string& text, std::size_t width) {
  return text + std::string(width > text.size() ? width - text.size() : 0, ' ');
}

void printText(const Summary& s) {
  std::cout << "data folder   " << s.folder << "\n"
            << "database      " << humanSize(s.bytes) << "\n"
            << "batches       " << s.batches << "\n"
            << "last receipt  " << s.lastReceipt.value_or("none") << "\n"
            << "tombstones    " << s.tombstones << "\n"
            << "samples       " << s.samples << "\n";
  if (s.types.empty()) return;
  std::size_t typeWidth = 4, countWidth = 5, firstWidth = 11;
  for (const TypeCount& t : s.types) {
    typeWidth = std::max(typeWidth, t.type.size());
    countWidth = std::max(countWidth, std::to_string(t.count).size());
    firstWidth = std::max(firstWidth, t.first.size());
  }
  const auto count = [&](const std::string& text) {
    return std::string(countWidth - text.size(), ' ') + text;
  };
  std::cout << "\n"
            << padded("type", typeWidth) << "  " << count("count") << "  "
            << padded("first start", firstWidth) << "  last start\n";
  for (const TypeCount& t : s.types) {
    std::cout << padded(t.type, typeWidth) << "  " << count(std::to_string(t.count)) << "  "
              << padded(t.first, firstWidth) << "  " << t.last << "\n";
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

void printJson(const Summary& s) {
  std::cout << "{\"data_folder\":" << jsonString(s.folder) << ",\"database_bytes\":" << s.bytes
            << ",\"batches\":" << s.batches
            << ",\"last_receipt\":" << (s.lastReceipt ? jsonString(*s.lastReceipt) : "null")
            << ",\"tombstones\":" << s.tombstones << ",\"samples\":" << s.samples << ",\"types\":[";
  for (std::size_t i = 0; i < s.types.size(); ++i) {
    const TypeCount& t = s.types[i];
    std::cout << (i ? "," : "") << "{\"type\":" << jsonString(t.type) << ",\"count\":" << t.count
              << ",\"first_start\":" << jsonString(t.first)
              << ",\"last_start\":" << jsonString(t.last) << "}";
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

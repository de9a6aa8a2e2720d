#include "storage/raw_archive.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <vector>

#include "paths/layout.h"
#include "storage/folders.h"

namespace dovra {
namespace {

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool isDigits(const std::filesystem::path& name, std::size_t count) {
  const std::string text = name.string();
  return text.size() == count &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isRawFileName(std::string_view name) {
  return name.ends_with(layout::kRawExtension) &&
         isBatchId(name.substr(0, name.size() - layout::kRawExtension.size()));
}

// The real folders in `parent` named with `digits` digits; symlinks are left
// out, and an unreadable folder has none.
std::vector<std::filesystem::path> folders(const std::filesystem::path& parent,
                                           std::size_t digits) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::directory_iterator it(parent, error), end; !error && it != end;
       it.increment(error)) {
    std::error_code statusError;
    if (isDigits(it->path().filename(), digits) &&
        std::filesystem::is_directory(it->symlink_status(statusError))) {
      found.push_back(it->path());
    }
  }
  return found;
}

}  // namespace

bool isBatchId(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? text[i] != '-' : !isHex(text[i])) return false;
  }
  return true;
}

// The old temporary names carry a batch id, which no file of anyone else's
// in a month folder is likely to mimic, so they are removed here too.
void removeLeftoverRawWrites(const std::filesystem::path& data) {
  for (const auto& year : folders(layout::rawArchive(data), 4)) {
    for (const auto& month : folders(year, 2)) removeLeftoverWrites(month, isRawFileName, true);
  }
}

}  // namespace dovra

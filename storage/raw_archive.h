#pragma once

// The names in the raw batch archive (layout::rawArchive) that storage/
// gives and recognises: which batch ids may name a raw file, and the
// start-up clean-up of raw-file writes that a killed process left behind.

#include <filesystem>
#include <string_view>

namespace dovra {

// True for the text form of a UUID: 8-4-4-4-12 hex digits, either case.
// Only such batch ids name raw files, which keeps path separators and dot
// segments out of their names.
bool isBatchId(std::string_view text);

// removeLeftoverWrites (storage/folders.h) for the raw files
// "<batch id>.json", older names included, in every month folder
// "raw/ios-app/YYYY/MM" of the data folder `data`. A year or month entry
// that is a symlink is not entered. Failures are ignored.
void removeLeftoverRawWrites(const std::filesystem::path& data);

}  // namespace dovra

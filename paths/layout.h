#pragma once

// Where Dovra keeps its files: the pairing key below the home folder, and the
// data folder with its database and its raw batch archive. Everything that
// names one of these paths uses the names here. (How long a connection waits
// for the database's lock is the SQLite edge's, storage/sqlite.h.)
//
//   ~/Library/Application Support/Pelloran/pair.key
//   ~/PelloranData/db/health.sqlite3
//   ~/PelloranData/raw/ios-app/YYYY/MM/<batch id>.json
//
// The path functions only join names: they touch no file and never throw,
// except home() and root(), which may have to ask the account database.

#include <chrono>
#include <filesystem>
#include <string_view>

namespace dovra::layout {

// Below the home folder.
inline constexpr std::string_view kKeyFile = "Library/Application Support/Pelloran/pair.key";
inline constexpr std::string_view kDataFolder = "PelloranData";

// Below a data folder.
inline constexpr std::string_view kDatabaseFolder = "db";
inline constexpr std::string_view kDatabaseName = "health.sqlite3";
inline constexpr std::string_view kRawArchive = "raw/ios-app";
inline constexpr std::string_view kRawExtension = ".json";

// `home` / the key file.
std::filesystem::path keyFile(const std::filesystem::path& home);
// `home` / "PelloranData".
std::filesystem::path dataFolder(const std::filesystem::path& home);

// `data` / "db".
std::filesystem::path databaseFolder(const std::filesystem::path& data);
// `data` / "db/health.sqlite3".
std::filesystem::path database(const std::filesystem::path& data);
// `data` / "raw/ios-app".
std::filesystem::path rawArchive(const std::filesystem::path& data);
// `data` / "raw/ios-app/YYYY/MM", four and two digits (2024/05).
std::filesystem::path rawMonth(const std::filesystem::path& data, std::chrono::year_month month);
// The raw file of batch `batchId` in that month folder: "<batch id>.json".
std::filesystem::path rawFile(const std::filesystem::path& data, std::chrono::year_month month,
                              std::string_view batchId);

}  // namespace dovra::layout

namespace dovra {

// The current user's home folder: $HOME when set and not empty, otherwise
// the account database's entry. Throws std::runtime_error when neither knows.
std::filesystem::path home();

// The data folder: layout::dataFolder(home()). Computed once, on first use;
// the same for the whole run of the process. Throws as home() does.
const std::filesystem::path& root();

}  // namespace dovra

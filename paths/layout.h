#pragma once

// Where Dovra keeps its files: the pairing key below the home folder, the
// data folder with its database and its raw batch archive, and the state
// folder with what a run leaves for the next (the lock that keeps one copy
// running per home, where its socket is, the address the last batch came
// to). Everything that names one of these paths uses the names here. (How long a connection waits
// for the database's lock is the SQLite edge's, storage/sqlite.h.)
//
//   ~/Library/Application Support/Pelloran/pair.key
//   ~/PelloranData/db/health.sqlite3
//   ~/PelloranData/raw/ios-app/YYYY/MM/<batch id>.json
//   $XDG_STATE_HOME/dovra (else ~/.local/state/dovra)/dovra.lock, ...
//
// The path functions only join names: they touch no file and never throw,
// except home() and root(), which may have to ask the account database.

#include <chrono>
#include <filesystem>
#include <optional>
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

// The state folder: below $XDG_STATE_HOME, or below the home folder when
// that is unset, empty or not absolute.
inline constexpr std::string_view kStateName = "dovra";
inline constexpr std::string_view kDefaultStateHome = ".local/state";

// Below the state folder: the lock the running copy holds, the file naming
// its socket, and the local address the last batch arrived on.
inline constexpr std::string_view kInstanceLock = "dovra.lock";
inline constexpr std::string_view kSocketRecord = "dovra.socket-path";
inline constexpr std::string_view kLastAddress = "last-address";

// `stateHome` / "dovra" when it is absolute, else `home` / ".local/state/dovra".
std::filesystem::path stateFolder(const std::optional<std::filesystem::path>& stateHome,
                                  const std::filesystem::path& home);

// `state` / "last-address".
std::filesystem::path lastAddress(const std::filesystem::path& state);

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

// The state folder: layout::stateFolder($XDG_STATE_HOME, home()). Throws as
// home() does.
std::filesystem::path stateFolder();

// The data folder: layout::dataFolder(home()). Computed once, on first use;
// the same for the whole run of the process. Throws as home() does.
const std::filesystem::path& root();

}  // namespace dovra

/*
 * Builds paths in two layers. The functions in the layout namespace join a folder they are given
 * with names from the header, each deeper path going through the function for its parent. The
 * outer ones read the environment, or the account database, and feed the result into that first
 * layer.
 */
#include "paths/layout.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace dovra::layout {

std::filesystem::path stateFolder(const std::optional<std::filesystem::path>& stateHome,
                                  const std::filesystem::path& home) {
  if (stateHome && stateHome->is_absolute()) return *stateHome / kStateName;
  return home / kDefaultStateHome / kStateName;
}

std::filesystem::path lastAddress(const std::filesystem::path& state) {
  return state / kLastAddress;
}

std::filesystem::path keyFile(const std::filesystem::path& home) { return home / kKeyFile; }

std::filesystem::path dataFolder(const std::filesystem::path& home) { return home / kDataFolder; }

std::filesystem::path databaseFolder(const std::filesystem::path& data) {
  return data / kDatabaseFolder;
}

std::filesystem::path database(const std::filesystem::path& data) {
  return databaseFolder(data) / kDatabaseName;
}

std::filesystem::path rawArchive(const std::filesystem::path& data) { return data / kRawArchive; }

std::filesystem::path rawMonth(const std::filesystem::path& data, std::chrono::year_month month) {
  char name[16];
  // Year and month form two path levels, so May 2024 gives "2024/05"; even the widest year and
  // month values fit the 16 bytes.
  std::snprintf(name, sizeof name, "%04d/%02u", static_cast<int>(month.year()),
                static_cast<unsigned>(month.month()));
  return rawArchive(data) / name;
}

std::filesystem::path rawFile(const std::filesystem::path& data, std::chrono::year_month month,
                              std::string_view batchId) {
  std::string name(batchId);
  name += kRawExtension;
  return rawMonth(data, month) / name;
}

}  // namespace dovra::layout

namespace dovra {

std::filesystem::path home() {
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') return value;
  // sysconf may give -1 for no fixed limit, hence the fallback size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // ERANGE means the entry did not fit, so the buffer doubles until it does.
  while (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
    throw std::runtime_error("no home folder for the current user");
  }
  // pw_dir points into the buffer, so the returned path copies it before the buffer goes.
  return found->pw_dir;
}

std::filesystem::path stateFolder() {
  std::optional<std::filesystem::path> stateHome;
  if (const char* value = std::getenv("XDG_STATE_HOME"); value != nullptr && *value != '\0')
    stateHome = value;
  return layout::stateFolder(stateHome, home());
}

const std::filesystem::path& root() {
  // A throw from home() leaves this uninitialised, so the next call tries again.
  static const std::filesystem::path folder = layout::dataFolder(home());
  return folder;
}

}  // namespace dovra

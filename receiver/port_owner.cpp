#include "receiver/port_owner.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace dovra {
namespace {

// The socket state the kernel writes as "0A".
constexpr unsigned kListen = 0x0A;

// The line's fields, split at runs of blanks.
std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> result;
  std::size_t at = 0;
  while (at < line.size()) {
    const std::size_t start = line.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    std::size_t end = line.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = line.size();
    result.push_back(line.substr(start, end - start));
    at = end;
  }
  return result;
}

// `text` as a whole number in `base`; nothing when any of it is not a digit.
template <typename Number>
std::optional<Number> number(std::string_view text, int base) {
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value, base);
  if (error != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

// The uid of `line` when it is a listener on `port`.
std::optional<std::uint32_t> listenerOf(std::string_view line, std::uint16_t port) {
  // sl, local_address, rem_address, st, tx:rx queue, tr:when, retrnsmt, uid.
  const auto parts = fields(line);
  if (parts.size() < 8) return std::nullopt;
  const std::string_view local = parts[1];
  const std::size_t colon = local.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto localPort = number<std::uint16_t>(local.substr(colon + 1), 16);
  const auto state = number<unsigned>(parts[3], 16);
  if (localPort != port || state != kListen) return std::nullopt;
  return number<std::uint32_t>(parts[7], 10);
}

std::string readAll(const char* path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

std::optional<std::uint32_t> listeningOwner(std::string_view table, std::uint16_t port) {
  std::size_t at = 0;
  while (at < table.size()) {
    std::size_t end = table.find('\n', at);
    if (end == std::string_view::npos) end = table.size();
    if (auto owner = listenerOf(table.substr(at, end - at), port)) return owner;
    at = end + 1;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> portOwner(std::uint16_t port) {
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    if (auto owner = listeningOwner(readAll(table), port)) return owner;
  }
  return std::nullopt;
}

}  // namespace dovra

namespace dovra {

std::string accountName(std::uint32_t uid) {
  const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  while (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr || found->pw_name == nullptr || *found->pw_name == '\0')
    return std::to_string(uid);
  return found->pw_name;
}

}  // namespace dovra

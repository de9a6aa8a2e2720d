/*
 * Reads launch tokens from the environment, writes them into a text request and parses such a
 * request back. A request is a "show" line, optional "field value" lines and an empty line that
 * ends it. The same token check is applied at all three steps, so an accepted value cannot contain
 * the spaces and newlines that separate the parts. Two more helpers work on a startup id alone.
 */
#include "app/shell/launch.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace dovra {
namespace {

constexpr std::string_view kShowLine = "show\n";
constexpr std::string_view kTokenField = "xdg-activation-token";
constexpr std::string_view kStartupField = "desktop-startup-id";

std::string acceptedVariable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !acceptableToken(value)) return {};
  return value;
}

// A rejected value leaves out its whole line, so a launch without tokens becomes "show\n\n".
void addField(std::string& request, std::string_view field, const std::string& value) {
  if (!acceptableToken(value)) return;
  request.append(field).append(1, ' ').append(value).append(1, '\n');
}

// One "field value" line, without its newline, into `launch`; anything
// else is skipped.
void takeField(std::string_view line, Launch& launch) {
  // Only the first space splits the line; a second one lands in the value, which then fails the
  // check.
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return;
  const std::string_view field = line.substr(0, space);
  const std::string_view value = line.substr(space + 1);
  if (!acceptableToken(value)) return;
  if (field == kTokenField) launch.activationToken = value;
  if (field == kStartupField) launch.startupId = value;
}

}  // namespace

Launch Launch::fromEnvironment() {
  return {.activationToken = acceptedVariable("XDG_ACTIVATION_TOKEN"),
          .startupId = acceptedVariable("DESKTOP_STARTUP_ID")};
}

bool acceptableToken(std::string_view value) {
  return !value.empty() && value.size() <= kLongestToken &&
         std::all_of(value.begin(), value.end(), [](char c) { return c > ' ' && c <= '~'; });
}

std::string showRequest(const Launch& launch) {
  std::string request(kShowLine);
  addField(request, kTokenField, launch.activationToken);
  addField(request, kStartupField, launch.startupId);
  request += '\n';
  return request;
}

// Parsing starts over on each call, so `received` must hold all the bytes so far, not just the
// newest.
ShowRequest readShowRequest(std::string_view received) {
  if (received.size() < kShowLine.size()) {
    const bool prefix = kShowLine.substr(0, received.size()) == received;
    return {prefix ? ShowRequest::incomplete : ShowRequest::refused, {}};
  }
  if (received.substr(0, kShowLine.size()) != kShowLine) return {ShowRequest::refused, {}};
  if (received.size() == kShowLine.size()) return {ShowRequest::bare, {}};
  Launch launch;
  for (std::size_t at = kShowLine.size();;) {
    const std::size_t end = received.find('\n', at);
    // A newline at or past the limit counts as absent, so an overlong request is refused however
    // its bytes arrive.
    if (end == std::string_view::npos || end >= kLongestRequest) {
      const bool tooLong = received.size() >= kLongestRequest;
      return {tooLong ? ShowRequest::refused : ShowRequest::incomplete, {}};
    }
    if (end == at) return {ShowRequest::complete, launch};
    takeField(received.substr(at, end - at), launch);
    at = end + 1;
  }
}

std::optional<std::uint32_t> launchTime(std::string_view startupId) {
  constexpr std::string_view kMark = "_TIME";
  // The last mark counts and digits must fill the rest: "a_TIME12" gives 12, while "a_TIME12x" and
  // "a_TIME4294967296", too big for 32 bits, give nothing.
  const std::size_t mark = startupId.rfind(kMark);
  if (mark == std::string_view::npos) return std::nullopt;
  const std::string_view digits = startupId.substr(mark + kMark.size());
  std::uint32_t time = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), time);
  if (error != std::errc() || digits.empty() || end != digits.data() + digits.size())
    return std::nullopt;
  return time;
}

std::string removeMessage(std::string_view startupId) {
  std::string message = "remove: ID=";
  if (startupId.find_first_of("\"\\") == std::string_view::npos) return message.append(startupId);
  // The id a"b is written as "a\"b", with a backslash before each inner quote or backslash.
  message += '"';
  for (const char c : startupId) {
    if (c == '"' || c == '\\') message += '\\';
    message += c;
  }
  return message += '"';
}

}  // namespace dovra

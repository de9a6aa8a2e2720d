/*
 * Checks listeningOwner on socket tables built as text, so the results depend on no real port or
 * user. Each case passes one table and a port, and expects the uid of the listener on that port,
 * or nothing.
 */
#include "receiver/port_owner.h"

#include <gtest/gtest.h>

#include <string>

namespace dovra {
namespace {

// Lines as the kernel writes them: the heading, then one socket a line.
const std::string kHeading =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n";

// The port in local and the state are hexadecimal, while uid is decimal: 2254 is 8192 + 512 + 80 +
// 4 = 8788, the port most cases ask for.
std::string socketLine(const char* local, const char* state, const char* uid) {
  return std::string("   0: ") + local + " 00000000:0000 " + state +
         " 00000000:00000000 00:00000000 00000000  " + uid + "        0 4711 1 0 100 0 0 10 0\n";
}

TEST(PortOwnerTest, FindsTheListenerOfThePortAndNothingElse) {
  struct Case {
    const char* name;
    std::string table;
    std::uint16_t port;
    std::optional<std::uint32_t> owner;
  } cases[] = {
      {"IPv4 listener", kHeading + socketLine("00000000:2254", "0A", "1001"), 8788, 1001},
      {"IPv6 listener",
       kHeading + socketLine("00000000000000000000000000000000:2254", "0A", "1002"), 8788, 1002},
      {"the port of another listener", kHeading + socketLine("00000000:2255", "0A", "1001"), 8788,
       std::nullopt},
      {"an established connection, not a listener",
       kHeading + socketLine("0100007F:2254", "01", "1001"), 8788, std::nullopt},
      {"a connection first, then the listener",
       kHeading + socketLine("0100007F:2254", "06", "7") + socketLine("00000000:2254", "0A", "0"),
       8788, 0},
      {"lowercase hexadecimal", kHeading + socketLine("00000000:22a5", "0a", "33"), 0x22A5, 33},
      {"the heading alone", kHeading, 8788, std::nullopt},
      {"empty", "", 8788, std::nullopt},
      {"a line cut short, then the listener",
       kHeading + "   0: 00000000:2254 00000000:0000 0A\n" + socketLine("00000000:2254", "0A", "5"),
       8788, 5},
      {"a uid that is no number", kHeading + socketLine("00000000:2254", "0A", "bob"), 8788,
       std::nullopt},
      {"no final line break",
       [] {
         // socketLine ends in a line break; dropping it leaves the uid intact, so 9 must still be
         // found.
         std::string line = socketLine("00000000:2254", "0A", "9");
         line.pop_back();
         return kHeading + line;
       }(),
       8788, 9},
  };
  for (const Case& c : cases) {
    // An owner of 0 is a uid that was found and differs from std::nullopt, so the case expecting 0
    // fails if nothing is returned.
    EXPECT_EQ(listeningOwner(c.table, c.port), c.owner) << c.name;
  }
}

}  // namespace
}  // namespace dovra

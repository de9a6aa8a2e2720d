/*
 * Checks that the state folder is "dovra" under the given state home if that path is absolute, and
 * under .local/state in the home folder if it is relative or not given.
 */
#include <gtest/gtest.h>

#include "paths/layout.h"

namespace dovra {
namespace {

TEST(StateFolderTest, FollowsTheStateHomeOnlyWhenItIsAbsolute) {
  const struct {
    const char* name;
    std::optional<std::filesystem::path> stateHome;
    std::filesystem::path folder;
  } cases[] = {
      {"set", "/var/lib/alice/state", "/var/lib/alice/state/dovra"},
      {"unset", std::nullopt, "/home/alice/.local/state/dovra"},
      {"relative, which the desktop rules ignore", "state", "/home/alice/.local/state/dovra"},
      {"empty", std::filesystem::path(), "/home/alice/.local/state/dovra"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout::stateFolder(c.stateHome, "/home/alice"), c.folder) << c.name;
  }
}

}  // namespace
}  // namespace dovra

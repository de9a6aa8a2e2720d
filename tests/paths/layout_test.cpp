/*
 * Checks where the program looks for its files. The home folder comes from HOME or else from the
 * account entry, root() derives the data folder from it once and keeps it, and the layout
 * functions build the remaining paths from the folders they are given, without reading the
 * environment.
 */
#include "paths/layout.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/environment.h"

namespace dovra {
namespace {

TEST(Home, PrefersTheEnvironmentThenTheAccount) {
  const passwd* account = ::getpwuid(::getuid());
  ASSERT_NE(account, nullptr);
  // Copied into a path, because getpwuid returns storage that a later call may overwrite.
  const std::filesystem::path accountHome = account->pw_dir;
  const struct {
    std::optional<std::string> variable;
    std::filesystem::path expected;
  } cases[] = {
      {"/somewhere/else", "/somewhere/else"},
      {"", accountHome},
      {std::nullopt, accountHome},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    test::EnvironmentGuard home("HOME", c.variable);
    EXPECT_EQ(dovra::home(), c.expected);
  }
}

TEST(Root, IsComputedOnceFromTheHomeFolder) {
  const std::filesystem::path* first = nullptr;
  {
    test::EnvironmentGuard home("HOME", "/first/home");
    // root() keeps its value for the whole process, so this has to be the first call in it; an
    // earlier one would have fixed another home.
    first = &root();
    EXPECT_EQ(*first, layout::dataFolder("/first/home"));
  }
  test::EnvironmentGuard home("HOME", "/second/home");
  // The same address shows that the second call returned the stored object and did not build a new
  // one.
  EXPECT_EQ(&root(), first);
  EXPECT_EQ(root(), layout::dataFolder("/first/home"));
}

// Users, their scripts and the data folders of older versions know these
// paths; they are written out here, once, so that none of them moves.
TEST(DataFolderLayout, PathsStayWhereUsersKnowThem) {
  using namespace std::chrono_literals;
  const std::filesystem::path home = "/home/anna", data = "/data";
  const struct {
    std::filesystem::path path;
    const char* expected;
  } cases[] = {
      {layout::keyFile(home), "/home/anna/Library/Application Support/Pelloran/pair.key"},
      {layout::dataFolder(home), "/home/anna/PelloranData"},
      {layout::databaseFolder(data), "/data/db"},
      {layout::database(data), "/data/db/health.sqlite3"},
      {layout::rawArchive(data), "/data/raw/ios-app"},
      {layout::rawMonth(data, 2024y / 5), "/data/raw/ios-app/2024/05"},
      {layout::rawMonth(data, 987y / 12), "/data/raw/ios-app/0987/12"},
      {layout::rawFile(data, 2025y / 1, "0f8fad5b-d9cb-469f-a165-70867728950e"),
       "/data/raw/ios-app/2025/01/0f8fad5b-d9cb-469f-a165-70867728950e.json"},
  };
  // Months are padded to two digits and years to four, so year 987 becomes 0987.
  for (const auto& c : cases) EXPECT_EQ(c.path, c.expected);
}

}  // namespace
}  // namespace dovra

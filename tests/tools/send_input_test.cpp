// dovra-send sends a probe only when no payload is named: a payload that
// cannot be read, or is empty, is a failure of the producer, and must never
// come back as "acknowledged".

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "link/crypto.h"
#include "link/key_text.h"
#include "tests/support/files.h"
#include "tests/tools/data_tool.h"

namespace dovra::tools_test {
namespace {

using test::writeFile;

TEST(SendInput, PayloadsThatCannotBeReadOrAreEmptyFailInOneLine) {
  test::TempDir home;
  const std::filesystem::path key = home.path() / "pair.key", folder = home.path() / "folder";
  const std::filesystem::path empty = home.path() / "empty.json";
  const std::filesystem::path secret = home.path() / "secret.json";
  writeFile(key, DovraLink::keyText(crypto::randomKey()));
  std::filesystem::create_directory(folder);
  writeFile(empty, "");
  writeFile(secret, "{}");
  std::filesystem::permissions(secret, std::filesystem::perms::none);
  const bool root = ::geteuid() == 0;  // root reads files whatever their mode

  struct Case {
    std::optional<std::string> payload;          // none: a probe
    std::optional<std::filesystem::path> input;  // standard input; closed when absent
    std::string reason;
    std::filesystem::path keyFile;
    bool skipAsRoot = false;
  };
  const std::string missing = (home.path() / "missing.json").string();
  const Case cases[] = {
      {folder.string(), "/dev/null", "cannot read the payload " + folder.string() + ": ", key},
      {missing, "/dev/null", "cannot read the payload " + missing + ": ", key},
      {secret.string(), "/dev/null", "cannot read the payload " + secret.string() + ": ", key,
       true},
      {empty.string(), "/dev/null", "the payload " + empty.string() + " is empty", key},
      {"-", "/dev/null", "the payload on standard input is empty", key},
      {"-", empty, "the payload on standard input is empty", key},
      {"-", std::nullopt, "cannot read the payload on standard input: ", key},
      {"-", folder, "cannot read the payload on standard input: ", key},
      // An endless payload is cut off at the frame's limit, not read whole.
      {"/dev/zero", "/dev/null", "payload too large", key},
      {"-", "/dev/zero", "payload too large", key},
      // The key file is read the same way.
      {std::nullopt, "/dev/null", "cannot read the key file " + folder.string() + ": ", folder},
      {std::nullopt, "/dev/null", "bad key text in /dev/zero", "/dev/zero"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.value_or("(probe)") + " < " +
                 (c.input ? c.input->string() : "(closed)"));
    if (c.skipAsRoot && root) continue;
    std::vector<std::string> arguments{"--key-file", c.keyFile.string(), "127.0.0.1"};
    if (c.payload) arguments.push_back(*c.payload);
    const Outcome run = runProgram(DOVRA_SEND, arguments, home.path(), c.input);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const auto lines = run.errLines();
    EXPECT_EQ(lines.size(), 1u) << run.err;
    if (!lines.empty()) {
      EXPECT_TRUE(lines[0].starts_with("dovra-send: " + c.reason)) << lines[0];
    }
  }
}

}  // namespace
}  // namespace dovra::tools_test

// A key-file write killed midway leaves its hidden temporary file in the key
// folder; the model removes such leftovers when it starts, and nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "app/state/model.h"
#include "link/crypto.h"
#include "link/key_text.h"
#include "paths/layout.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/support/killed_write.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

// Binary mode keeps the bytes as they are on disk. A file that can't be opened reads as an empty
// string, so a comparison with a non-empty key also fails when the file is missing.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The stream is a temporary, so it is flushed and closed at the end of the statement, before a
// model can look at the file.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Directory iteration has no defined order, so compare the result directly only where at most one
// entry is expected.
std::vector<std::string> names(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    found.push_back(entry.path().filename().string());
  }
  return found;
}

// Gives each test its own home folder. Members initialize in declaration order: the paths are
// built from the home folder, and the key folder from the paths, so keep them in this order.
class KeyLeftovers : public ::testing::Test {
 protected:
  // Port 0 lets the system pick a free port, so runs don't collide. The start is waited for here,
  // which means the cleanup can be checked as soon as this returns.
  std::unique_ptr<Model> makeModel() {
    ReceiverOptions options = Model::receiverDefaults();
    options.port = 0;
    auto model = std::make_unique<Model>(test::pool(), paths, options);
    EXPECT_TRUE(test::startEnded(*model));
    return model;
  }

  test::TempDir home;
  ModelPaths paths{layout::keyFile(home.path()), layout::dataFolder(home.path())};
  const std::filesystem::path folder = paths.keyFile.parent_path();
};

TEST_F(KeyLeftovers, AKeyWriteKilledMidwayIsGoneOnceTheModelStarts) {
  // No model has run yet, so nothing else has made the key folder.
  std::filesystem::create_directories(folder);
  test::killMidWrite(paths.keyFile);
  // Without this check the test would pass even if the killed write had left nothing to clean up.
  ASSERT_EQ(names(folder).size(), 1u) << "the killed write left no temporary file";
  ASSERT_FALSE(std::filesystem::exists(paths.keyFile));

  auto model = makeModel();
  ASSERT_NE(model->receiver(), nullptr);
  // Exactly one name remains: the leftover is gone and the start has made a fresh key, whose text
  // the next check compares with the model's secret.
  EXPECT_EQ(names(folder), std::vector<std::string>{"pair.key"});
  EXPECT_EQ(readFile(paths.keyFile), model->secret().toStdString());
}

// A name counts as a leftover only if it is the key file's name with a leading dot, then
// ".dovra-tmp-" and exactly six characters. "Ab12C" has five and "Ab12Cde" seven, so both stay. A
// folder or symlink stays even when its name matches.
TEST_F(KeyLeftovers, StartingRemovesOnlyTemporaryFilesOfKeyWrites) {
  enum class Kind { file, folder, symlink };
  const struct {
    std::string name;
    Kind kind;
    bool removed;
  } entries[] = {
      {".pair.key.dovra-tmp-Ab12Cd", Kind::file, true},
      {".pair.key.dovra-tmp-000000", Kind::file, true},
      // Older versions named theirs ".pair.key.XXXXXX"; so might a user's
      // own copy be named, and there is no telling them apart.
      {".pair.key.q9Z0aB", Kind::file, false},
      {".pair.key.backup", Kind::file, false},
      {".pair.key", Kind::file, false},
      {".pair.key.dovra-tmp-Ab12C", Kind::file, false},
      {".pair.key.dovra-tmp-Ab12Cde", Kind::file, false},
      {"pair.key.dovra-tmp-Ab12Cd", Kind::file, false},
      {".other.key.dovra-tmp-Ab12Cd", Kind::file, false},
      {".0f8fad5b-d9cb-469f-a165-70867728950e.json.dovra-tmp-Ab12Cd", Kind::file, false},
      {".pair.key.dovra-tmp-Zz99Zz", Kind::folder, false},
      {".pair.key.dovra-tmp-Yy88Yy", Kind::symlink, false},
  };
  const std::string key = DovraLink::keyText(crypto::randomKey());
  // A valid key is in place first, so the start must keep it rather than make one. This write also
  // creates the folder that the symlink below needs.
  writeFile(paths.keyFile, key);
  writeFile(home.path() / "mine", "the user's");
  for (const auto& entry : entries) {
    const std::filesystem::path path = folder / entry.name;
    if (entry.kind == Kind::folder) {
      // The inner folder lets the later check notice a removal that emptied the folder as well as
      // one that deleted it.
      std::filesystem::create_directories(path / "inside");
    } else if (entry.kind == Kind::symlink) {
      std::filesystem::create_symlink(home.path() / "mine", path);
    } else {
      // Each file holds its own name, so a survivor that was overwritten or swapped shows up in
      // the content check.
      writeFile(path, entry.name);
    }
  }

  auto model = makeModel();
  ASSERT_NE(model->receiver(), nullptr);
  EXPECT_EQ(model->secret().toStdString(), key);
  EXPECT_EQ(readFile(paths.keyFile), key);
  for (const auto& entry : entries) {
    const std::filesystem::path path = folder / entry.name;
    SCOPED_TRACE(entry.name);
    // symlink_status doesn't follow links, so this asks whether the link itself is still there,
    // not whether its target is.
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), !entry.removed);
    if (!entry.removed && entry.kind == Kind::file) {
      EXPECT_EQ(readFile(path), entry.name);
    }
    if (entry.kind == Kind::folder) {
      EXPECT_TRUE(std::filesystem::exists(path / "inside"));
    }
  }
  // The link's target lies outside the key folder, and following the link to delete or rewrite it
  // would show here.
  EXPECT_EQ(readFile(home.path() / "mine"), "the user's");
}

}  // namespace
}  // namespace dovra

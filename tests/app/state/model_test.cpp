#include "app/state/model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/state/main_thread.h"
#include "app/state/texts.h"
#include "link/frame.h"
#include "link/sealed_box.h"
#include "paths/layout.h"
#include "storage/folders.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/batches.h"
#include "tests/support/client.h"
#include "tests/support/files.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;

using test::readFile;
using test::writeFile;

unsigned mode(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// True when the receiver answers a probe sealed with `key`.
bool acknowledges(Model& model, const LinkKey& key) {
  test::processUntil([&] { return model.receiver() && model.receiver()->port() != 0; });
  const std::uint16_t port = model.receiver()->port();
  auto box = DovraLink::seal({}, key);
  test::Client client(port);
  client.send(DovraLink::frame(*box));
  return client.readUntilClose(5s) == DovraLink::frame(DovraLink::ack(*box, key));
}

class ModelTest : public ::testing::Test {
 protected:
  std::unique_ptr<Model> makeModel(KeyWriter writeKey = {},
                                   ReceiverOptions options = Model::receiverDefaults()) {
    options.port = 0;
    return std::make_unique<Model>(test::pool(), paths, options, std::move(writeKey));
  }
  // A model whose start has ended.
  std::unique_ptr<Model> startedModel(KeyWriter writeKey = {}) {
    auto model = makeModel(std::move(writeKey));
    EXPECT_TRUE(test::startEnded(*model));
    return model;
  }
  // A model receiving on its port, its key in force.
  std::unique_ptr<Model> receivingModel(KeyWriter writeKey = {}) {
    auto model = makeModel(std::move(writeKey));
    EXPECT_TRUE(test::processUntil([&] { return model->status() == kReceiving; }));
    return model;
  }
  // Resets the key and waits until the receiver says it is in force.
  static void resetAndWait(Model& model) {
    model.reset();
    EXPECT_TRUE(test::processUntil([&] { return !model.resetting(); }));
  }

  test::TempDir home;
  ModelPaths paths{layout::keyFile(home.path()), layout::dataFolder(home.path())};
};

TEST_F(ModelTest, FirstLaunchMakesAnOwnerOnlyKeyFileAndStartsReceiving) {
  auto model = makeModel();
  EXPECT_EQ(model->status(), "启动中");
  EXPECT_EQ(model->count(), "0");
  EXPECT_EQ(model->last(), "等待首次同步");
  EXPECT_EQ(model->receiver(), nullptr) << "the storage opens on the receiver's queue";
  int came = 0;
  QObject::connect(model.get(), &Model::receiverChanged, [&] { ++came; });
  ASSERT_TRUE(test::startEnded(*model));
  ASSERT_NE(model->receiver(), nullptr);
  EXPECT_EQ(came, 1);

  const std::string text = readFile(paths.keyFile);
  EXPECT_EQ(text.size(), 44u);
  EXPECT_TRUE(DovraLink::key(text).has_value());
  EXPECT_EQ(model->secret().toStdString(), text);
  EXPECT_EQ(mode(paths.keyFile), 0600u);
  EXPECT_EQ(mode(paths.keyFile.parent_path()), 0700u);
  EXPECT_EQ(mode(layout::databaseFolder(paths.dataFolder)), 0700u);
  EXPECT_EQ(mode(layout::database(paths.dataFolder)), 0600u);
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mask, 077u);

  ASSERT_TRUE(test::processUntil([&] { return model->status() == "正在接收"; }));
  EXPECT_EQ(model->count(), "0");
  EXPECT_EQ(model->last(), "等待首次同步");
}

TEST_F(ModelTest, SecondLaunchKeepsTheKey) {
  std::string first;
  {
    auto model = startedModel();
    first = model->secret().toStdString();
  }
  auto model = startedModel();
  EXPECT_EQ(model->secret().toStdString(), first);
  EXPECT_EQ(readFile(paths.keyFile), first);
  ASSERT_NE(model->receiver(), nullptr);
  EXPECT_TRUE(acknowledges(*model, *DovraLink::key(first)));
}

TEST_F(ModelTest, AnInvalidKeyFileFailsTheStart) {
  const std::string valid = DovraLink::keyText(crypto::randomKey());
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"trailing newline", valid + "\n"},
      {"16-byte key", crypto::base64Encode(Bytes(16, 7))},
      {"empty", ""},
      {"not UTF-8", "\xff\xfe" + valid.substr(2)},
      {"UTF-8 byte-order mark", "\xef\xbb\xbf" + valid},
  };
  test::HeldOpen open;
  ReceiverOptions options = Model::receiverDefaults();
  options.openStorage = open.opener();
  open.release();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(paths.keyFile, c.content);
    auto model = makeModel({}, options);
    EXPECT_EQ(model->status(), kStartFailed) << "at once, before any open";
    // Whatever is queued for the main thread runs, and still nothing listens.
    bool drained = false;
    postToMain([&drained] { drained = true; });
    ASSERT_TRUE(test::processUntil([&] { return drained; }));
    EXPECT_EQ(model->status(), kStartFailed);
    EXPECT_EQ(model->receiver(), nullptr);
    EXPECT_EQ(readFile(paths.keyFile), c.content) << "the key file must not be replaced";
    EXPECT_FALSE(std::filesystem::exists(paths.dataFolder)) << "a data folder was made";
    EXPECT_FALSE(open.entered()) << "the storage was opened";
  }
}

TEST_F(ModelTest, AKeyFileReadableByOthersIsTightenedAndTheStartGoesOn) {
  const std::string key = DovraLink::keyText(crypto::randomKey());
  writeFile(paths.keyFile, key);
  std::filesystem::permissions(paths.keyFile, static_cast<std::filesystem::perms>(0644));
  auto model = startedModel();
  EXPECT_EQ(mode(paths.keyFile), 0600u);
  ASSERT_NE(model->receiver(), nullptr);
  EXPECT_TRUE(model->startProblem().isEmpty());
  EXPECT_TRUE(acknowledges(*model, *DovraLink::key(key)));
}

TEST_F(ModelTest, AnInvalidKeyFileSaysWhyAndWhatToDo) {
  writeFile(paths.keyFile, DovraLink::keyText(crypto::randomKey()) + "\n");
  auto model = makeModel();
  EXPECT_EQ(model->status(), kStartFailed) << "the status text stays as it is";
  const QString problem = model->startProblem();
  EXPECT_TRUE(problem.contains("末尾多了换行")) << problem.toStdString();
  EXPECT_TRUE(problem.contains(QString::fromStdString(paths.keyFile.string())));
  EXPECT_TRUE(problem.contains("所有 iPhone 都需重新扫码"));
}

TEST_F(ModelTest, AFolderAtTheKeyPathFailsTheStart) {
  std::filesystem::create_directories(paths.keyFile);
  auto model = makeModel();
  EXPECT_EQ(model->status(), kStartFailed);
  EXPECT_EQ(model->receiver(), nullptr);
  EXPECT_TRUE(model->secret().isEmpty());
  EXPECT_TRUE(model->startProblem().isEmpty()) << "no key-file remedy for a folder";
}

// The storage fails to open on the receiver's queue: the start fails a turn
// later, with no receiver and nothing of the data folder left open.
TEST_F(ModelTest, AnUnusableDataFolderFailsTheStart) {
  const struct {
    const char* name;
    std::filesystem::path path;
  } cases[] = {
      {"a file where the data folder should be", paths.dataFolder},
      {"a database that is no database", layout::database(paths.dataFolder)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(paths.dataFolder);
    writeFile(c.path, std::string(4096, 'x'));
    auto model = makeModel();
    EXPECT_EQ(model->status(), "启动中");
    ASSERT_TRUE(test::startEnded(*model));
    EXPECT_EQ(model->status(), "启动失败，请检查目录权限与端口");
    EXPECT_EQ(model->receiver(), nullptr);
    EXPECT_EQ(model->secret().size(), 44) << "the key is made before the receiver";
    EXPECT_EQ(test::openFilesUnder(paths.dataFolder.parent_path()), std::vector<std::string>{});
  }
}

// Without a receiver a reset's key is in force at once, since nothing
// listens; while the storage opens with the old key, a reset is refused.
TEST_F(ModelTest, AResetWithoutAReceiverTakesEffectAtOnceButNotDuringTheOpen) {
  writeFile(paths.dataFolder, "a file where the data folder should be");
  {
    auto model = startedModel();
    ASSERT_EQ(model->receiver(), nullptr);
    const QString old = model->secret();
    model->reset();
    EXPECT_FALSE(model->resetting());
    EXPECT_NE(model->secret(), old);
    EXPECT_EQ(readFile(paths.keyFile), model->secret().toStdString());
    EXPECT_EQ(model->receiver(), nullptr) << "a reset starts no receiver";
  }
  std::filesystem::remove(paths.dataFolder);
  test::HeldOpen open;
  ReceiverOptions options = Model::receiverDefaults();
  options.openStorage = open.opener();
  auto model = makeModel({}, options);
  const std::string onDisk = readFile(paths.keyFile);
  EXPECT_THROW(model->reset(), std::logic_error);
  EXPECT_EQ(readFile(paths.keyFile), onDisk);
  open.release();
  ASSERT_TRUE(test::startEnded(*model));
  EXPECT_TRUE(acknowledges(*model, *DovraLink::key(onDisk)));
}

// The main thread goes on while the storage opens: the model is made, the
// status reads 启动中 and its events are handled, and the receiver comes
// only once the open is through.
TEST_F(ModelTest, ASlowStorageOpenHoldsUpOnlyTheReceiver) {
  test::HeldOpen open;
  ReceiverOptions options = Model::receiverDefaults();
  options.openStorage = open.opener();
  auto model = makeModel({}, options);
  ASSERT_TRUE(test::processUntil([&] { return open.entered(); }));
  bool handled = false;
  postToMain([&handled] { handled = true; });
  EXPECT_TRUE(test::processUntil([&] { return handled; }));
  EXPECT_EQ(model->status(), "启动中");
  EXPECT_EQ(model->receiver(), nullptr);
  EXPECT_EQ(model->secret().size(), 44) << "the key is read or made first";
  open.release();
  ASSERT_TRUE(test::processUntil([&] { return model->status() == kReceiving; }));
  EXPECT_NE(model->receiver(), nullptr);
  EXPECT_FALSE(open.gaveUp()) << "the main thread waited for the open";
}

// The key file first, then the receiver, then the code: when the secret
// changes, the receiver already answers under it.
TEST_F(ModelTest, ResetRotatesTheKeyEverywhere) {
  auto model = receivingModel();
  const std::string old = model->secret().toStdString();
  std::vector<bool> answeredWhenShown;
  QObject::connect(model.get(), &Model::secretChanged, [&] {
    answeredWhenShown.push_back(
        acknowledges(*model, *DovraLink::key(model->secret().toStdString())));
  });
  model->reset();
  const std::string fresh = readFile(paths.keyFile);
  EXPECT_NE(fresh, old);
  EXPECT_TRUE(model->resetting());
  EXPECT_EQ(model->secret().toStdString(), old) << "the code changed before the receiver's key";
  EXPECT_THROW(model->reset(), std::logic_error) << "a second reset while one is pending";
  ASSERT_TRUE(test::processUntil([&] { return !model->resetting(); }));
  EXPECT_EQ(model->secret().toStdString(), fresh);
  EXPECT_EQ(answeredWhenShown, std::vector<bool>{true});
  EXPECT_TRUE(acknowledges(*model, *DovraLink::key(fresh)));
  EXPECT_FALSE(acknowledges(*model, *DovraLink::key(old)));
}

TEST_F(ModelTest, AFailedResetChangesNothing) {
  auto model = receivingModel();
  const std::string old = model->secret().toStdString();
  {
    test::ReadOnlyFolder readOnly(paths.keyFile.parent_path());
    if (!readOnly.active()) GTEST_SKIP() << "cannot make a folder read-only here";
    EXPECT_THROW(model->reset(), std::filesystem::filesystem_error);
  }
  EXPECT_FALSE(model->resetting());
  EXPECT_EQ(model->secret().toStdString(), old);
  EXPECT_EQ(readFile(paths.keyFile), old);
  EXPECT_TRUE(acknowledges(*model, *DovraLink::key(old)));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(paths.keyFile.parent_path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{paths.keyFile.filename().string()});
}

// Whatever a write of the key file fails at, the key in force in the
// receiver and in the pairing code is the one in the file, which is the one
// the next start uses: the old one while the file is the old one, the new
// one once the rename put it in place, even when flushing the folder failed.
TEST_F(ModelTest, AResetHoldsExactlyWhenItsFileIsInPlace) {
  const auto failure = [](const char* step, const std::filesystem::path& path) {
    return std::filesystem::filesystem_error(step, path, std::make_error_code(std::errc::io_error));
  };
  const struct {
    const char* name;
    KeyWriter write;
    bool replaced;
  } cases[] = {
      {"fails before its rename",
       [&](const std::filesystem::path& file, ByteView) { throw failure("fsync", file); }, false},
      {"folder sync fails after its rename",
       [&](const std::filesystem::path& file, ByteView text) {
         writeFileDurably(file, text);
         throw failure("fsync folder", file.parent_path());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string old = DovraLink::keyText(crypto::randomKey());
    writeFile(paths.keyFile, old);
    auto model = receivingModel(c.write);
    if (c.replaced) {
      EXPECT_NO_THROW(resetAndWait(*model));
    } else {
      EXPECT_THROW(model->reset(), std::filesystem::filesystem_error);
    }
    const std::string onDisk = readFile(paths.keyFile);
    EXPECT_EQ(onDisk != old, c.replaced);
    EXPECT_EQ(model->secret().toStdString(), onDisk);
    EXPECT_TRUE(acknowledges(*model, *DovraLink::key(onDisk)));
    if (c.replaced) {
      EXPECT_FALSE(acknowledges(*model, *DovraLink::key(old)));
    }
  }
}

TEST_F(ModelTest, TheLastReceiptComesFromTheDatabaseThenFromTheDiary) {
  const WallTime before = WallTime{} + std::chrono::hours(500000);
  {
    Storage storage(paths.dataFolder, [before] { return before; });
    storage.ingest(view(test::batchJson("5f0e6c2a-7c1e-4d7b-9a53-2f8d7c1e4b10")));
  }
  auto model = makeModel();
  int changes = 0;
  QObject::connect(model.get(), &Model::diaryChanged, [&] { ++changes; });
  ASSERT_TRUE(test::startEnded(*model));
  ASSERT_NE(model->receiver(), nullptr);
  EXPECT_EQ(model->lastReceipt(), before) << "the last receipt comes with the open";
  EXPECT_EQ(changes, 0);

  DiarySnapshot diary;
  diary.outcomes[static_cast<std::size_t>(Outcome::stored)] = {1, before + 1h, "192.168.1.7", {}};
  diary.lastBatchLocalAddress = "192.168.1.20";
  model->receiver()->diary(diary);
  ASSERT_TRUE(test::processUntil([&] { return changes == 1; }));
  EXPECT_EQ(model->lastReceipt(), before + 1h);
  EXPECT_EQ(model->diary()[Outcome::stored].peer, "192.168.1.7");
  EXPECT_EQ(model->diary().lastBatchLocalAddress, "192.168.1.20");
}

// The receiver's callbacks hold the model weakly.
TEST_F(ModelTest, ACallbackAfterTheModelIsGoneDoesNothing) {
  auto model = receivingModel();
  ASSERT_NE(model->receiver(), nullptr);
  auto report = model->receiver()->report;
  auto received = model->receiver()->received;
  auto diary = model->receiver()->diary;
  model.reset();
  report(ReceiverState::connected);
  received(ReceiverCounts{1, WallTime{}, {}});
  diary(DiarySnapshot{});
  // Tasks run first in, first out: once this one has run, so have the
  // late ones, against a model that no longer exists.
  bool drained = false;
  postToMain([&drained] { drained = true; });
  EXPECT_TRUE(test::processUntil([&] { return drained; }));
}

// A model gone while its storage opens: the answer finds no model, and the
// receiver it brings goes with its files.
TEST_F(ModelTest, AnOpenAnsweredAfterTheModelIsGoneLeavesNothingOpen) {
  test::HeldOpen open;
  ReceiverOptions options = Model::receiverDefaults();
  options.openStorage = open.opener();
  auto model = makeModel({}, options);
  ASSERT_TRUE(test::processUntil([&] { return open.entered(); }));
  model.reset();
  open.release();
  // The database exists from its open on, and stays open while the
  // receiver lives.
  EXPECT_TRUE(test::processUntil([&] {
    return std::filesystem::exists(layout::database(paths.dataFolder)) &&
           test::openFilesUnder(paths.dataFolder).empty();
  }));
  EXPECT_FALSE(open.gaveUp());
}

}  // namespace
}  // namespace dovra

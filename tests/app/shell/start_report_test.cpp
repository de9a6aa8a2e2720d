/*
 * Checks what the user is told about a receiver's start, both in the window and in the lines meant
 * for standard error. The tests build a Model on a temporary home, attach a StartReport whose
 * lines land in a vector, and run the event loop until the outcome arrives. One test keeps the
 * port busy with a second Receiver and then lets it go; the other puts unusable files where the
 * key or the data folder belongs.
 */
#include "app/shell/start_report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLabel>

#include "app/dashboard/dashboard.h"
#include "app/state/texts.h"
#include "paths/layout.h"
#include "receiver/port_owner.h"
#include "storage/storage.h"
#include "tests/app/find_widget.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;

class StartReportTest : public ::testing::Test {
 protected:
  // The tests write to these same layout places under the temporary home, so what they put there
  // is what the Model opens.
  ModelPaths paths() const {
    return {layout::keyFile(home.path()), layout::dataFolder(home.path())};
  }

  // A data folder whose database holds `samples` samples and one batch.
  void storeSamples(int samples) {
    // A local, so this Storage is gone before the test makes a Model on the same folder.
    Storage storage(layout::dataFolder(home.path()));
    storage.run(
        "INSERT INTO ingest_batches VALUES ('b','2025-03-01T08:00:00.000Z','d',2,0,'/r','h')");
    for (int i = 0; i < samples; ++i) {
      storage.run(
          "INSERT INTO samples VALUES (?,'t','s','e',NULL,NULL,NULL,NULL,NULL,NULL,'{}','0','x')",
          {std::to_string(i)});
    }
  }

  // The returned function holds this fixture's address, so a report using it must not outlive the
  // test.
  StartReport::Write recorder() {
    return [this](const std::string& line) { lines.push_back(line); };
  }

  // One folder for the whole test, not for each case: a case finds what earlier ones left unless
  // it clears the folder itself.
  test::TempDir home;
  std::vector<std::string> lines;
};

// Another program on the port: the count and last sync still come from the
// database, the window and the tooltip's problem name the holder when it is
// another user, standard error says it once, and once the port is free the
// receiver listens by itself.
TEST_F(StartReportTest, AHeldPortIsToldOnceAndTriedAgainUntilFree) {
  // own + 1 is simply a user id that differs from ours. The expected texts go through accountName
  // as well, so the case does not depend on what that id is called on the machine.
  const std::uint32_t own = ::geteuid();
  const struct {
    const char* name;
    std::optional<std::uint32_t> holder;
    QString problem;
    std::string by;
  } cases[] = {
      {"another user", own + 1, portHeldText(QString::fromStdString(accountName(own + 1))),
       " by user " + accountName(own + 1)},
      {"this user", own, QString(), " by user " + accountName(own)},
      {"nobody known", std::nullopt, QString(), ""},
  };
  storeSamples(4);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    // Port 0 lets the system pick a free port, so the test cannot clash with a running program.
    // The number is known only after the start, hence the wait for a port other than 0.
    auto holder = Receiver::make(test::pool(), home.path() / "other", crypto::randomKey(), [] {
      ReceiverOptions options;
      options.port = 0;
      return options;
    }());
    holder->start();
    ASSERT_TRUE(test::processUntil([&] { return holder->port() != 0; }));
    ReceiverOptions options;
    options.port = holder->port();
    options.listenRetry = 20ms;
    std::atomic<int> asked{0};
    // Declared before the Model, as the counter is, because the callback refers to both the
    // counter and the case and may be called for as long as the Model lives.
    options.portOwner = [&](std::uint16_t) {
      ++asked;
      return c.holder;
    };
    Model model(test::pool(), paths(), options);
    StartReport report(model, recorder());
    DashboardState state;
    state.ips = QStringList{"192.168.1.20"};
    Dashboard window(model, state);
    // Three lookups of the holder mean that several tries have failed by now; without them, the
    // check for a single line below would prove little.
    ASSERT_TRUE(test::processUntil([&] { return model.portHeld() && asked >= 3; }));
    EXPECT_EQ(model.status(), kCannotListen);
    EXPECT_EQ(model.count(), "4") << "the count comes from the database while the port is held";
    EXPECT_NE(model.last(), kNoSync);
    // Only a holder that is another user counts as a problem to show. For this user or an unknown
    // holder the text is empty and the label hidden, although the line on standard error is still
    // written.
    EXPECT_EQ(model.startProblem(), c.problem);
    auto& problem = test::findWidget<QLabel>(window, "problem");
    EXPECT_EQ(problem.text(), c.problem);
    EXPECT_EQ(problem.isVisibleTo(&window), !c.problem.isEmpty());
    // The expected wording has 8788 and 5 s in it, while this run uses a port picked by the system
    // and tries again every 20 ms.
    EXPECT_EQ(lines, std::vector<std::string>{"dovra: cannot listen: port 8788 is in use" + c.by +
                                              "; trying again every 5 s\n"})
        << "one line, not one per try";

    // Destroying the other receiver frees the port; nothing tells the Model, whose next try has to
    // find out.
    holder.reset();
    ASSERT_TRUE(test::processUntil([&] { return model.status() == kReceiving; }));
    EXPECT_FALSE(model.portHeld());
    EXPECT_TRUE(model.startProblem().isEmpty());
    EXPECT_FALSE(problem.isVisibleTo(&window));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "dovra: port 8788 is free again; receiving\n");
  }
}

// A start that fails says why on standard error, naming the file or folder.
TEST_F(StartReportTest, AFailedStartIsToldWithTheFileItConcerns) {
  const std::filesystem::path key = layout::keyFile(home.path());
  const std::filesystem::path data = layout::dataFolder(home.path());
  const struct {
    const char* name;
    std::filesystem::path file;
    std::string content;
    std::string line;
  } cases[] = {
      {"a key with a line break", key, "c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0c2VjcmV0MTI=\n",
       "dovra: " + key.string() +
           " is not a pairing key (a line break or blank follows the key); move it elsewhere "
           "and start Dovra again: it makes a new pairing code, which every iPhone must scan "
           "again\n"},
      {"a key of the wrong length", key, "c2hvcnQ=",
       "dovra: " + key.string() +
           " is not a pairing key (it is not 44 characters long); move it "
           "elsewhere and start Dovra again: it makes a new pairing code, "
           "which every iPhone must scan again\n"},
      {"a file for the data folder", data, "x",
       "dovra: the start failed: cannot open the data folder " + data.string() +
           " and its database; check their permissions and the free space\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The last case turns the data folder's path into a file and the others leave a bad key, so
    // each case begins with an empty home.
    std::filesystem::remove_all(home.path());
    std::filesystem::create_directories(home.path());
    lines.clear();
    test::writeFile(c.file, c.content);
    ReceiverOptions options;
    options.port = 0;
    Model model(test::pool(), paths(), options);
    StartReport report(model, recorder());
    ASSERT_TRUE(test::startEnded(model));
    // The line may come after the start has ended. The result is not checked here, since a missing
    // line fails the comparison that follows.
    test::processUntil([&] { return !lines.empty(); });
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace dovra

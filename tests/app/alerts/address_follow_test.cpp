#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/alerts/alerts.h"
#include "app/dashboard/dashboard.h"
#include "app/dashboard/pairing_payload.h"
#include "app/dashboard/qr.h"
#include "app/shell/dovra_app.h"
#include "paths/layout.h"
#include "tests/app/alerts/fake_notifier.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;

const WallTime t0 = WallTime{} + 500000h;

// A DovraApp without a tray whose addresses are `here`, whose alerts land in
// `notifier`, and which remembers the last batch's address in `file`.
class AddressFollowTest : public ::testing::Test {
 protected:
  std::unique_ptr<DovraApp> makeApp() {
    AppOptions options;
    options.paths = ModelPaths{layout::keyFile(home.path()), layout::dataFolder(home.path())};
    options.receiver.port = 0;
    options.tray = false;
    options.addresses = [this] { return here; };
    options.notifier = notifier;
    options.clock = [] { return t0; };
    options.lastAddressFile = file;
    options.data.cacheFolder = home.path() / "cache";
    auto app = std::make_unique<DovraApp>(test::pool(), test::reads(), options);
    EXPECT_TRUE(test::startEnded(app->model()));
    return app;
  }

  // A batch of this run arrived on `address`, as the receiver's diary says.
  void batchOn(DovraApp& app, const std::string& address) {
    DiarySnapshot diary;
    diary.outcomes[static_cast<std::size_t>(Outcome::stored)] = {1, t0, "192.168.1.7", {}};
    diary.lastBatchLocalAddress = address;
    int changes = 0;
    auto connection = QObject::connect(&app.model(), &Model::diaryChanged, [&] { ++changes; });
    app.model().receiver()->diary(diary);
    EXPECT_TRUE(test::processUntil([&] { return changes > 0; }));
    QObject::disconnect(connection);
  }

  test::TempDir home;
  std::filesystem::path file = home.path() / "state" / "last-address";
  std::vector<std::string> here{"192.168.1.20"};
  std::shared_ptr<test::FakeNotifier> notifier = std::make_shared<test::FakeNotifier>();
};

// The address a batch came to is kept across runs: a start on another
// address alerts at the first check, one on the same address does not.
TEST_F(AddressFollowTest, TheLastBatchsAddressIsRememberedAcrossRuns) {
  std::filesystem::create_directories(file.parent_path());
  {
    auto app = makeApp();
    batchOn(*app, "192.168.1.20");
    EXPECT_EQ(test::readFile(file), "192.168.1.20\n");
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
  }
  const struct {
    const char* name;
    std::vector<std::string> here;
    bool alerted;
  } runs[] = {
      {"the same address", {"192.168.1.20"}, false},
      {"a new lease", {"192.168.1.37"}, true},
      {"the old address among others", {"10.0.0.2", "192.168.1.20"}, false},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.name);
    here = run.here;
    notifier = std::make_shared<test::FakeNotifier>();
    auto app = makeApp();
    app->alerts().check();
    ASSERT_EQ(notifier->shown().size(), run.alerted ? 1 : 0);
    if (run.alerted) {
      EXPECT_TRUE(notifier->shown()[0].contains("192.168.1.37"))
          << notifier->shown()[0].toStdString();
    }
  }
  // A file that names no address is as none.
  test::writeFile(file, "garbage\n");
  here = {"192.168.1.37"};
  notifier = std::make_shared<test::FakeNotifier>();
  auto app = makeApp();
  app->alerts().check();
  EXPECT_TRUE(notifier->shown().isEmpty());
}

// The open window lists what the address check found, keeping the selected
// address while it is listed.
TEST_F(AddressFollowTest, AnOpenWindowFollowsTheAddressCheck) {
  here = {"192.168.1.20", "10.0.0.5"};
  auto app = makeApp();
  app->openWindow();
  Dashboard& window = *app->window();
  const struct {
    const char* name;
    std::vector<std::string> here;
    QString selected;
  } steps[] = {
      {"one more", {"192.168.1.20", "10.0.0.5", "172.16.0.9"}, "192.168.1.20"},
      {"the selected one gone", {"10.0.0.5", "172.16.0.9"}, "10.0.0.5"},
      {"none", {}, ""},
      {"one again", {"192.168.1.20"}, "192.168.1.20"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    here = step.here;
    app->alerts().check();
    QStringList listed;
    for (const auto& address : step.here) listed << QString::fromStdString(address);
    EXPECT_EQ(window.ips(), listed);
    EXPECT_EQ(window.ip(), step.selected);
  }
  // A closed window is left alone: it lists afresh when it opens again.
  window.close();
  here = {"192.168.1.50"};
  app->alerts().check();
  EXPECT_EQ(window.ips(), QStringList{"192.168.1.20"});
}

TEST(DashboardFollow, TheSelectedAddressAndThePairingCodeFollowTheList) {
  test::TempDir home;
  ReceiverOptions receiver;
  receiver.port = 0;
  Model model(test::pool(),
              ModelPaths{layout::keyFile(home.path()), layout::dataFolder(home.path())}, receiver);
  ASSERT_TRUE(test::startEnded(model));
  DashboardState state;
  state.ips = QStringList{"192.168.1.20", "10.0.0.5"};
  state.selected = "10.0.0.5";
  state.showing = true;
  Dashboard window(model, state);
  const auto codeFor = [&](const char* ip) { return *qr(pairingPayload(ip, model.secret())); };
  ASSERT_EQ(window.code(), codeFor("10.0.0.5"));

  window.followAddresses({"172.16.0.9", "10.0.0.5"});
  EXPECT_EQ(window.ip(), "10.0.0.5") << "a selected address still listed stays selected";
  EXPECT_EQ(window.code(), codeFor("10.0.0.5"));
  window.followAddresses({"172.16.0.9", "192.168.1.37"});
  EXPECT_EQ(window.ip(), "172.16.0.9") << "else the first";
  EXPECT_EQ(window.code(), codeFor("172.16.0.9"));
}

}  // namespace
}  // namespace dovra

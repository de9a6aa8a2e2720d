#include <gtest/gtest.h>

#include <QApplication>
#include <functional>

#include "app/shell/dovra_app.h"
#include "paths/layout.h"
#include "storage/storage.h"
#include "tests/app/alerts/fake_notifier.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

// A start into the background opens the window only where nothing else
// could tell the user something: without a tray, once an alert stands or
// the start has a problem to tell.
TEST(BackgroundStart, OpensTheWindowOnlyWithoutATrayWhenThereIsSomethingToTell) {
  using Setup = std::function<void(const std::filesystem::path& home)>;
  const Setup nothing = [](const std::filesystem::path&) {};
  // The last batch came three days ago: the quiet-phone alert stands.
  const Setup quietPhone = [](const std::filesystem::path& home) {
    Storage storage(layout::dataFolder(home));
    storage.run(
        "INSERT INTO ingest_batches VALUES ('b','2025-03-01T08:00:00.000Z','d',2,0,'/r','h')");
  };
  const Setup badKey = [](const std::filesystem::path& home) {
    test::writeFile(layout::keyFile(home), "no key");
  };
  const struct {
    const char* name;
    bool tray;
    Setup setup;
    bool window;
  } cases[] = {
      {"a tray, nothing standing", true, nothing, false},
      {"a tray, a quiet phone", true, quietPhone, false},
      {"a tray, a bad key", true, badKey, false},
      {"no tray, nothing standing", false, nothing, false},
      {"no tray, a quiet phone", false, quietPhone, true},
      {"no tray, a bad key", false, badKey, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    c.setup(home.path());
    AppOptions options;
    options.paths = ModelPaths{layout::keyFile(home.path()), layout::dataFolder(home.path())};
    options.receiver.port = 0;
    options.tray = c.tray;
    options.addresses = [] { return std::vector<std::string>{"192.168.1.20"}; };
    options.clock = [] { return std::chrono::sys_days{std::chrono::March / 4 / 2025}; };
    options.data.cacheFolder = home.path() / "cache";
    options.notifier = std::make_shared<test::FakeNotifier>();
    DovraApp app(test::pool(), test::reads(), options);
    app.openWhenNeeded();
    ASSERT_TRUE(test::startEnded(app.model()));
    app.alerts().check();
    if (c.window) {
      EXPECT_TRUE(test::processUntil([&] { return app.window() && app.window()->isVisible(); }));
    } else {
      // Whatever the start posts has run by the time its receiver listens.
      test::processUntil(
          [&] { return app.model().receiver() == nullptr || app.model().receiver()->port() != 0; });
      EXPECT_EQ(app.window(), nullptr);
    }
  }
}

}  // namespace
}  // namespace dovra

/*
 * Drives a whole DovraApp from the main thread through its menu, windows, notices and tray icon,
 * and checks what the user would see. The fixture gives each of its tests a fresh trayless app on
 * a temporary home with a fake notifier. The two plain tests at the end build their own app,
 * because one varies the tray and the notification service and the other has to destroy the
 * executors itself. Changes go in through the model, its receiver or the notifier's signal.
 * Effects that come later are awaited with processUntil, which keeps the event loop turning. A
 * test that uses the receiver first waits until the start has ended or the status line shows that
 * it listens.
 */
#include "app/shell/dovra_app.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <future>

#include "app/data/export_panel.h"
#include "paths/layout.h"
#include "tests/app/alerts/fake_notifier.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/client.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

class DovraAppTest : public ::testing::Test {
 protected:
  // Static and given its inputs as arguments, because it runs while the fixture's members are
  // still being initialised.
  static AppOptions options(const std::filesystem::path& home, bool tray,
                            std::shared_ptr<Notifier> notifier) {
    AppOptions result;
    result.paths = ModelPaths{layout::keyFile(home), layout::dataFolder(home)};
    // Port 0 lets the system pick a free port, so the tests depend on no particular one. The
    // number is known only once the receiver listens.
    result.receiver.port = 0;
    // A fixed list keeps the addresses shown independent of the machine's network; a test below
    // expects exactly this one.
    result.addresses = [] { return std::vector<std::string>{"192.168.1.20"}; };
    result.tray = tray;
    result.data.cacheFolder = home / "cache";
    result.notifier = std::move(notifier);
    return result;
  }

  // Looks through the application's top-level widgets rather than asking the app, so a second
  // dashboard the app had lost track of would be counted too. A closed window that still exists is
  // not visible and adds 0.
  static int openDashboards() {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      count += qobject_cast<Dashboard*>(widget) != nullptr && widget->isVisible();
    }
    return count;
  }

  // The order matters: the app is built from the home and the notifier, and as the last member it
  // is destroyed first, while both still exist.
  test::TempDir home;
  std::shared_ptr<test::FakeNotifier> notifier = std::make_shared<test::FakeNotifier>();
  DovraApp app{test::pool(), test::reads(), options(home.path(), false, notifier)};
};

// The exact count also guards against separators, which Qt lists among a menu's actions. The
// status line is disabled because it only informs.
TEST_F(DovraAppTest, TheMenuIsAStatusLineAndThreeCommands) {
  const QList<QAction*> actions = app.menu().actions();
  ASSERT_EQ(actions.size(), 4);
  EXPECT_EQ(actions[0], app.menu().statusAction());
  EXPECT_FALSE(actions[0]->isEnabled());
  EXPECT_EQ(actions[1]->text(), "打开 Tavrin");
  EXPECT_EQ(actions[2]->text(), "查看数据…");
  EXPECT_EQ(actions[2], app.menu().dataAction());
  EXPECT_EQ(actions[3]->text(), "退出");
}

// The steps build on each other and must keep their order. The first waits until the receiver
// listens, and the later ones dereference it. The count of 1234 set by one step has to survive
// each state change after it.
TEST_F(DovraAppTest, TheStatusLineFollowsTheModel) {
  Model& model = app.model();
  QAction* line = app.menu().statusAction();
  // No event has been processed since the app was built, so the line still shows the state from
  // before the start ended.
  EXPECT_EQ(line->text(), "启动中 · 0 条");

  // Counts without a value show a dash and not 0, so an unreadable store does not look like an
  // empty one. A held port and a failed listener share one text; the write failure between them
  // makes the line change, so the second of the two can't pass on what the first left behind.
  const struct {
    const char* name;
    std::function<void()> change;
    const char* line;
  } steps[] = {
      {"listener ready", [] {}, "正在接收 · 0 条"},
      {"count unavailable", [&] { model.receiver()->received(ReceiverCounts{}); },
       "正在接收 · — 条"},
      {"batch stored",
       [&] {
         model.receiver()->received(ReceiverCounts{1234, WallTime{}, {}});
       },
       "正在接收 · 1234 条"},
      {"phone connected", [&] { model.receiver()->report(ReceiverState::connected); },
       "已连接 iPhone · 1234 条"},
      {"port held", [&] { model.receiver()->report(ReceiverState::waiting); },
       "无法监听，请检查端口 8788 · 1234 条"},
      {"write failed", [&] { model.receiver()->report(ReceiverState::writeFailed); },
       "写入失败，请检查存储空间及权限 · 1234 条"},
      {"listener failed", [&] { model.receiver()->report(ReceiverState::failed); },
       "无法监听，请检查端口 8788 · 1234 条"},
      {"reset failed", [&] { model.setStatus("密钥保存失败"); }, "密钥保存失败 · 1234 条"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    EXPECT_TRUE(test::processUntil([&] { return line->text() == step.line; }))
        << line->text().toStdString();
  }
}

// The item is triggered twice before anything is counted, so a second window built by the second
// trigger would make the count 2.
TEST_F(DovraAppTest, OpenShowsTheOneWindow) {
  QAction* open = app.menu().openAction();
  open->trigger();
  open->trigger();
  EXPECT_EQ(openDashboards(), 1);
  Dashboard* window = app.window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Tavrin");
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the window takes its content's size";

  // Qt still calls a minimised window visible, so the count alone would not show that the trigger
  // restored it; isMinimized does.
  window->showMinimized();
  open->trigger();
  EXPECT_EQ(app.window(), window) << "an open window is brought to the front, not rebuilt";
  EXPECT_FALSE(window->isMinimized());
  EXPECT_EQ(openDashboards(), 1);
}

// "查看数据…" opens one data window beside the dashboard; choosing it again
// raises that one, and after a close it is built afresh.
TEST_F(DovraAppTest, TheDataItemOpensOneDataWindow) {
  // Counts as openDashboards does, but for data windows.
  const auto openDataWindows = [] {
    int count = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      count += qobject_cast<DataWindow*>(widget) != nullptr && widget->isVisible();
    }
    return count;
  };
  QAction* data = app.menu().dataAction();
  data->trigger();
  DataWindow* window = app.dataWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->windowTitle(), "数据");
  window->showMinimized();
  data->trigger();
  EXPECT_EQ(app.dataWindow(), window) << "an open window is raised, not rebuilt";
  EXPECT_FALSE(window->isMinimized());
  EXPECT_EQ(openDataWindows(), 1);
  EXPECT_EQ(openDashboards(), 0) << "the dashboard is a window of its own";

  // QPointer turns null when its object is deleted. Comparing addresses would not do, since a new
  // window may be given the address of the old one. The plain pointer is stale after the trigger
  // and is fetched again before its next use.
  const QPointer<DataWindow> closed(window);
  window->close();
  data->trigger();
  EXPECT_TRUE(closed.isNull()) << "a closed window is built afresh";
  EXPECT_EQ(openDataWindows(), 1);

  // Unless its export still runs: building afresh would stop the export.
  window = app.dataWindow();
  const test::TempDir out;
  window->exporter().start(QString::fromStdString(out.path().string()));
  ASSERT_TRUE(window->exporter().running());
  window->close();
  data->trigger();
  EXPECT_EQ(app.dataWindow(), window) << "the window of a running export comes back";
  EXPECT_TRUE(window->isVisible());
  // The export must end before the test does, because its target folder is a local that goes
  // before the app.
  EXPECT_TRUE(test::processUntil([&] { return !window->exporter().running(); }));
}

// The code is put on show before the close, so a window that kept its state across the reopening
// would fail here.
TEST_F(DovraAppTest, AReopenedWindowStartsWithTheCodeHidden) {
  ASSERT_TRUE(test::startEnded(app.model()));
  app.openWindow();
  app.window()->findChild<QPushButton*>("showCode")->click();
  ASSERT_TRUE(app.window()->showing());
  app.window()->close();
  EXPECT_EQ(openDashboards(), 0);

  app.menu().openAction()->trigger();
  EXPECT_EQ(openDashboards(), 1);
  EXPECT_FALSE(app.window()->showing());
  EXPECT_EQ(app.window()->ips(), QStringList{"192.168.1.20"});
}

// The dashboard's own ways to what only the tray menu had.
TEST_F(DovraAppTest, TheWindowOpensTheDataWindowAndQuits) {
  app.openWindow();
  Dashboard& window = *app.window();
  window.findChild<QPushButton*>("openData")->click();
  ASSERT_NE(app.dataWindow(), nullptr);
  EXPECT_TRUE(app.dataWindow()->isVisible());

  // Quitting ends the event loop; one is run to see it end.
  QTimer::singleShot(0, window.findChild<QPushButton*>("quit"), &QPushButton::click);
  // If the button does not end the loop, the guard does so after 5 s with exit code 7. The test
  // then fails on 7 against 0 instead of hanging.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
  guard.start(5000);
  EXPECT_EQ(QCoreApplication::exec(), 0) << "the event loop did not end";
}

// A notice's default action opens the window it is about.
TEST_F(DovraAppTest, ANoticeOpensItsWindow) {
  // The signal is emitted by hand on the fake notifier, standing in for the user's click on a
  // notice.
  Q_EMIT notifier->activated(slotOf(Alert::writeFailed));
  ASSERT_NE(app.dataWindow(), nullptr);
  EXPECT_TRUE(app.dataWindow()->isVisible()) << "a write failure opens the data window's diary";
  EXPECT_EQ(openDashboards(), 0);
  // Closed so that the loop can show that the other notices leave it closed. The loop still
  // dereferences it, so this relies on a closed data window staying in place until it is asked for
  // again.
  app.dataWindow()->close();
  for (NoticeSlot slot : {slotOf(Alert::previousKey), slotOf(Alert::quietPhone),
                          slotOf(Alert::addressChanged), kBackgroundSlot}) {
    SCOPED_TRACE(slot);
    // The dashboard of the round before is closed first; otherwise the count of 1 would hold even
    // if this notice opened nothing.
    if (app.window()) app.window()->close();
    Q_EMIT notifier->activated(slot);
    EXPECT_EQ(openDashboards(), 1);
    EXPECT_FALSE(app.dataWindow()->isVisible());
  }
}

// The icon is checked although the fixture's app runs without a tray. Icons are compared as
// rendered 32-pixel images, because QIcon has no comparison of its own.
TEST_F(DovraAppTest, TheTrayIconShowsAnAlertWhileItStands) {
  const auto looks = [](const QIcon& icon) { return icon.pixmap(32).toImage(); };
  const QImage plain = looks(QIcon(QStringLiteral(":/icons/tray.svg")));
  const QImage attention = looks(QIcon(QStringLiteral(":/icons/tray-alert.svg")));
  // If both icons rendered alike, for instance both empty because the resources were not found,
  // the comparisons below would hold whatever the app showed.
  ASSERT_NE(plain, attention);
  EXPECT_EQ(looks(app.trayIcon().icon()), plain);
  ASSERT_TRUE(test::startEnded(app.model()));

  DiarySnapshot diary;
  diary.outcomes[static_cast<std::size_t>(Outcome::previousKey)] = {1, {}, "192.168.1.7", {}};
  diary.outcomes[static_cast<std::size_t>(Outcome::previousKey)].last =
      std::chrono::system_clock::now();
  app.model().receiver()->diary(diary);
  EXPECT_TRUE(test::processUntil([&] { return looks(app.trayIcon().icon()) == attention; }));

  // The previous-key entry stays in the diary. A probe dated one second after it is enough to take
  // the alert down, so it is the newer outcome that counts and not the absence of the older one.
  diary.outcomes[static_cast<std::size_t>(Outcome::probe)] = {
      1, std::chrono::system_clock::now() + std::chrono::seconds(1), "192.168.1.7", {}};
  app.model().receiver()->diary(diary);
  EXPECT_TRUE(test::processUntil([&] { return looks(app.trayIcon().icon()) == plain; }));
}

// Closing never quits. Without a tray the first close says that Dovra goes
// on receiving, once a run; without a service either, the window is only
// minimised. A notice the service did not take minimises it too.
TEST(DovraAppClose, ClosingTheWindowKeepsDovraRunning) {
  const struct {
    const char* name;
    bool tray;
    bool service;
    bool hidden;      // else minimised
    // Expected over both closes together, so 1 means that the second close stayed silent.
    int backgrounds;  // notices that Dovra goes on in the background
  } cases[] = {
      {"tray", true, true, true, 0},
      {"tray without a service", true, false, true, 0},
      {"no tray, a service", false, true, true, 1},
      {"neither", false, false, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir home;
    AppOptions options;
    options.paths = ModelPaths{layout::keyFile(home.path()), layout::dataFolder(home.path())};
    options.receiver.port = 0;
    options.tray = c.tray;
    auto notifier = std::make_shared<test::FakeNotifier>(c.service);
    options.notifier = notifier;
    DovraApp app(test::pool(), test::reads(), options);
    EXPECT_EQ(app.trayInUse(), c.tray);
    // With Qt's default, hiding the last window could end the event loop and with it the
    // receiving.
    EXPECT_FALSE(QApplication::quitOnLastWindowClosed());
    for (int close = 0; close < 2; ++close) {
      app.openWindow();
      app.window()->close();
      // A minimised window counts as visible in Qt and a hidden one does not, so the two checks
      // together tell the outcomes apart.
      EXPECT_EQ(app.window()->isVisible(), !c.hidden);
      EXPECT_EQ(app.window()->isMinimized(), !c.hidden);
    }
    // The fake records other notices as well, so only calls with both the background slot and its
    // text are counted.
    int backgrounds = 0;
    for (const auto& call : notifier->calls) {
      backgrounds += call.slot == kBackgroundSlot && call.text == kBackgroundText;
    }
    EXPECT_EQ(backgrounds, c.backgrounds);
    // The receiver must stand after two closes, which shows that closing stopped only the window.
    ASSERT_TRUE(test::startEnded(app.model()));
    EXPECT_NE(app.model().receiver(), nullptr);
  }
}

// The order main tears down in: the app (with the model and its receiver),
// then the read side's executor and the pool, and the Qt application object last. A connection is
// in the middle of a frame, with its 35 s deadline pending, when it starts.
TEST(DovraAppTeardown, TheAppThenThePoolLeaveNothingRunningOrHeld) {
  test::TempDir home;
  AppOptions options;
  options.paths = ModelPaths{home.path() / "pair.key", home.path() / "PelloranData"};
  options.receiver.port = 0;
  options.tray = false;
  options.notifier = std::make_shared<test::FakeNotifier>();
  // Executors of the test's own, not the shared ones, because it has to destroy them in main's
  // order while later tests still need the shared ones.
  auto executor = std::make_unique<Executor>();
  auto reads = std::make_unique<Executor>(1);
  auto app = std::make_unique<DovraApp>(*executor, *reads, options);
  ASSERT_TRUE(test::startEnded(app->model()));
  std::shared_ptr<Receiver> running = app->model().receiver();
  ASSERT_TRUE(running);
  ASSERT_TRUE(test::processUntil([&] { return running->port() != 0; }));
  // Copied now, because the receiver is gone by the time the port is tried again at the end.
  const std::uint16_t port = running->port();
  // Watches the receiver without keeping it alive. The test's own strong reference is dropped
  // before the teardown, so whatever still holds the receiver afterwards is a leftover.
  const std::weak_ptr<Receiver> receiver = running;

  test::Client inFlight(port);
  // The first four bytes are the length, high byte first: 0x00000100 is 256. Two bytes of content
  // follow, so the receiver goes on waiting for the other 254.
  ASSERT_TRUE(inFlight.send(Bytes{0, 0, 1, 0, 0x5a, 0x5a}));  // 256 bytes announced, 2 sent
  // Without this wait the teardown could begin before the receiver had taken the connection, and
  // no frame would be in flight.
  ASSERT_TRUE(test::processUntil([&] { return running->active() == 1; }));
  running.reset();

  app.reset();
  reads.reset();
  // Destroyed on another thread so that the wait can be timed. The 10 s allowed are well below the
  // 35 s deadline, so a pool that sat the deadline out would fail.
  auto stopped = std::async(std::launch::async, [&] { executor.reset(); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "the pool waited for the pending deadline";
  EXPECT_TRUE(receiver.expired()) << "the frame in flight kept the receiver";
  bool closed = false;
  // No bytes may arrive, as the frame was never complete. An open but silent connection would give
  // no bytes either, so the flag is what proves the close.
  EXPECT_TRUE(inFlight.readUntilClose(std::chrono::seconds(5), &closed).empty());
  EXPECT_TRUE(closed) << "the connection in flight stayed open";
  EXPECT_THROW(test::Client{port}, std::runtime_error) << "the port still listens";
  // Reports still queued for the main thread find no model and do nothing.
  QCoreApplication::processEvents();
}

}  // namespace
}  // namespace dovra

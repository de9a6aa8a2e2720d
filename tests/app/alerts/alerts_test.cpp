#include "app/alerts/alerts.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <fstream>

#include "app/shell/dovra_app.h"
#include "app/state/last_sync.h"
#include "link/crypto.h"
#include "link/frame.h"
#include "link/key_text.h"
#include "link/sealed_box.h"
#include "paths/layout.h"
#include "tests/app/alerts/fake_notifier.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/batches.h"
#include "tests/support/client.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

using namespace std::chrono_literals;

const WallTime t0 = WallTime{} + 500000h;

// A DovraApp without a real tray, whose alerts land in `notifier`, whose
// clock reads `now` and whose addresses are `here`.
class AlertsTest : public ::testing::Test {
 protected:
  std::unique_ptr<DovraApp> makeApp(ReceiverOptions receiver = {}) {
    AppOptions options;
    options.receiver = std::move(receiver);
    options.paths = ModelPaths{layout::keyFile(home.path()), layout::dataFolder(home.path())};
    options.receiver.port = 0;
    options.tray = false;
    options.addresses = [this] { return here; };
    options.notifier = notifier;
    options.clock = [this] { return now; };
    return std::make_unique<DovraApp>(test::pool(), test::reads(), options);
  }

  // Hands `diary` to the model as the receiver would, and waits for it.
  void report(DovraApp& app, const DiarySnapshot& diary) {
    int changes = 0;
    ASSERT_TRUE(test::startEnded(app.model()));
    auto connection = QObject::connect(&app.model(), &Model::diaryChanged, [&] { ++changes; });
    app.model().receiver()->diary(diary);
    EXPECT_TRUE(test::processUntil([&] { return changes > 0; }));
    QObject::disconnect(connection);
  }

  static OutcomeEntry& entry(DiarySnapshot& diary, Outcome outcome) {
    return diary.outcomes[static_cast<std::size_t>(outcome)];
  }

  test::TempDir home;
  std::vector<std::string> here{"192.168.1.20"};
  WallTime now = t0;
  std::shared_ptr<test::FakeNotifier> notifier = std::make_shared<test::FakeNotifier>();
};

TEST_F(AlertsTest, AnOldKeyAlertsOnceAndLeavesTheTooltipOnceThePhoneScanned) {
  auto app = makeApp();
  DiarySnapshot diary;
  entry(diary, Outcome::previousKey) = {1, t0, "192.168.1.7", {}};
  report(*app, diary);
  EXPECT_EQ(notifier->shown(), QStringList{"有设备使用旧的配对码，请在 iPhone 上重新扫码。"});
  EXPECT_TRUE(app->alerts().tooltip().contains("旧的配对码"));

  entry(diary, Outcome::previousKey) = {5, t0 + 1min, "192.168.1.7", {}};
  report(*app, diary);
  EXPECT_EQ(notifier->shown().size(), 1) << "repeated while the cause stands";

  entry(diary, Outcome::probe) = {1, t0 + 2min, "192.168.1.7", {}};
  report(*app, diary);
  EXPECT_FALSE(app->alerts().tooltip().contains("有设备使用旧的配对码"))
      << app->alerts().tooltip().toStdString();
}

// The whole way, from a real connection through the receiver's diary and the
// model to the notifier: a phone still on the code from before a reset.
TEST_F(AlertsTest, AFrameUnderTheKeyBeforeAResetAlertsAndAStrangersKeyDoesNot) {
  auto app = makeApp();
  Model& model = app->model();
  ASSERT_TRUE(
      test::processUntil([&] { return model.receiver() && model.receiver()->port() != 0; }));
  const LinkKey old = *DovraLink::key(model.secret().toStdString());
  model.reset();
  ASSERT_TRUE(test::processUntil([&] { return !model.resetting(); }));
  const auto probeUnder = [&](const LinkKey& key) {
    test::Client client(model.receiver()->port());
    ASSERT_TRUE(client.send(DovraLink::frame(*DovraLink::seal({}, key))));
    bool closed = false;
    EXPECT_TRUE(client.readUntilClose(5s, &closed).empty()) << "a refused frame got a reply";
    EXPECT_TRUE(closed);
  };

  probeUnder(crypto::randomKey());
  ASSERT_TRUE(test::processUntil([&] { return model.diary()[Outcome::unknownKey].count == 1; }));
  EXPECT_TRUE(notifier->shown().isEmpty()) << "a key nobody paired with raised an alert";

  probeUnder(old);
  ASSERT_TRUE(test::processUntil([&] { return !notifier->shown().isEmpty(); }));
  EXPECT_EQ(notifier->shown(), QStringList{"有设备使用旧的配对码，请在 iPhone 上重新扫码。"});
}

TEST_F(AlertsTest, AnUnknownKeyIsOnlyCounted) {
  auto app = makeApp();
  DiarySnapshot diary;
  entry(diary, Outcome::unknownKey) = {40, t0, "192.168.1.9", {}};
  report(*app, diary);
  EXPECT_TRUE(notifier->shown().isEmpty());
  EXPECT_TRUE(app->alerts().tooltip().contains("上次失败：无法用配对码解开"));
}

TEST_F(AlertsTest, AWriteFailureSaysTheStoragesReason) {
  auto app = makeApp();
  DiarySnapshot diary;
  entry(diary, Outcome::writeFailed) = {1, t0, "192.168.1.7", DovraError::Reason::diskFull};
  report(*app, diary);
  EXPECT_EQ(notifier->shown(), QStringList{"数据写入失败：磁盘已满。"});
}

TEST_F(AlertsTest, AQuietPhoneIsToldFromTheDatabasesLastReceipt) {
  {
    Storage storage(layout::dataFolder(home.path()), [] { return t0; });
    storage.ingest(view(test::batchJson("5f0e6c2a-7c1e-4d7b-9a53-2f8d7c1e4b10")));
  }
  now = t0 + 23h;
  auto app = makeApp();
  ASSERT_TRUE(test::startEnded(app->model()));
  EXPECT_TRUE(notifier->shown().isEmpty());

  now = t0 + 25h;  // a resume after a long suspend: the next check sees it
  app->alerts().check();
  ASSERT_EQ(notifier->shown().size(), 1);
  EXPECT_TRUE(notifier->shown()[0].startsWith("超过 24 小时没有收到 iPhone 的数据。上次收到："));
  EXPECT_TRUE(notifier->shown()[0].endsWith(localSyncText(t0)))
      << notifier->shown()[0].toStdString();

  DiarySnapshot diary;
  entry(diary, Outcome::stored) = {1, t0 + 25h, "192.168.1.7", {}};
  report(*app, diary);
  EXPECT_FALSE(app->alerts().tooltip().contains("超过 24 小时"));
}

// The database's last receipt comes with the receiver, after the app was
// made: the tooltip names it then, and a quiet phone is told at once when
// the first check has run already, but not before it (the tray may not be
// there yet to show it).
TEST_F(AlertsTest, TheLastReceiptThatComesWithTheReceiverIsTold) {
  {
    Storage storage(layout::dataFolder(home.path()), [] { return t0; });
    storage.ingest(view(test::batchJson("5f0e6c2a-7c1e-4d7b-9a53-2f8d7c1e4b10")));
  }
  now = t0 + 25h;
  for (const bool checkedFirst : {false, true}) {
    SCOPED_TRACE(checkedFirst ? "after the first check" : "before the first check");
    notifier = std::make_shared<test::FakeNotifier>();
    test::HeldOpen open;
    ReceiverOptions receiver;
    receiver.openStorage = open.opener();
    auto app = makeApp(receiver);
    if (checkedFirst) app->alerts().check();
    EXPECT_TRUE(notifier->shown().isEmpty())
        << "a quiet phone told before the last receipt was read";
    EXPECT_TRUE(app->alerts().tooltip().contains("尚未收到数据"));
    open.release();
    ASSERT_TRUE(test::startEnded(app->model()));
    EXPECT_TRUE(app->alerts().tooltip().contains("上次收到数据：" + localSyncText(t0)))
        << app->alerts().tooltip().toStdString();
    EXPECT_EQ(notifier->shown().size(), checkedFirst ? 1 : 0);
  }
}

// Two people's phones: the one that went quiet is named, with the time of
// its own last batch, and the tooltip gives each phone's last batch. A phone
// silent for more than 30 days is given up on, and with one phone left
// sending the alert reads as for one phone.
TEST_F(AlertsTest, AQuietPhoneAmongSeveralIsNamedAndAGivenUpOneIsNot) {
  {
    Storage alice(layout::dataFolder(home.path()), [] { return t0; });
    alice.ingest(view(
        test::batchJson("5f0e6c2a-7c1e-4d7b-9a53-2f8d7c1e4b10", {.device = "Alice's iPhone"})));
    Storage bob(layout::dataFolder(home.path()), [] { return t0 + 20h; });
    bob.ingest(
        view(test::batchJson("6a1f7d3b-8d2f-4e8c-8b64-3a9e8d2f5c21", {.device = "Bob's iPhone"})));
  }
  const struct {
    WallTime at;
    QString alert;
  } cases[] = {
      {t0 + 25h, "超过 24 小时没有收到「Alice's iPhone」的数据。上次收到：" + localSyncText(t0)},
      {t0 + 30 * 24h + 10h,
       "超过 24 小时没有收到 iPhone 的数据。上次收到：" + localSyncText(t0 + 20h)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alert.toStdString());
    notifier = std::make_shared<test::FakeNotifier>();
    now = c.at;
    auto app = makeApp();
    ASSERT_TRUE(test::startEnded(app->model()));
    ASSERT_TRUE(test::processUntil([&] { return app->model().phoneReceipts().size() == 2; }));
    app->alerts().check();
    EXPECT_EQ(notifier->shown(), QStringList{c.alert});
    const QString tooltip = app->alerts().tooltip();
    EXPECT_TRUE(tooltip.contains("\nBob's iPhone · " + localSyncText(t0 + 20h) +
                                 "\nAlice's iPhone · " + localSyncText(t0)))
        << tooltip.toStdString();
  }
}

TEST_F(AlertsTest, NoQuietPhoneBeforeTheFirstBatch) {
  now = t0 + 1000h;
  auto app = makeApp();
  app->alerts().check();
  EXPECT_TRUE(notifier->shown().isEmpty());
}

TEST_F(AlertsTest, AChangedAddressIsToldWithTheNewOne) {
  auto app = makeApp();
  DiarySnapshot diary;
  entry(diary, Outcome::stored) = {1, t0, "192.168.1.7", {}};
  diary.lastBatchLocalAddress = "192.168.1.20";
  report(*app, diary);
  EXPECT_TRUE(notifier->shown().isEmpty());

  here = {"192.168.1.37"};
  app->alerts().check();
  ASSERT_EQ(notifier->shown().size(), 1);
  EXPECT_TRUE(notifier->shown()[0].contains("192.168.1.37")) << notifier->shown()[0].toStdString();

  here = {"192.168.1.20"};
  app->alerts().check();
  EXPECT_FALSE(app->alerts().tooltip().contains("192.168.1.37"));
}

// A write failure is said at once and critical, again every hour in place,
// anew after the user dismissed it, and closed once a batch is written; one
// that comes back is said at once.
TEST_F(AlertsTest, AWriteFailureIsRemindedHourlyAndClosedOnceABatchIsWritten) {
  auto app = makeApp();
  const NoticeSlot slot = slotOf(Alert::writeFailed);
  const auto last = [&] { return notifier->calls.back(); };
  DiarySnapshot diary;
  entry(diary, Outcome::writeFailed) = {1, t0, "192.168.1.7", DovraError::Reason::diskFull};
  report(*app, diary);
  ASSERT_EQ(notifier->calls.size(), 1u);
  EXPECT_EQ(last().slot, slot);
  EXPECT_EQ(last().urgency, Urgency::critical);
  EXPECT_FALSE(last().replace);

  now = t0 + 30min;
  app->alerts().check();
  EXPECT_EQ(notifier->calls.size(), 1u) << "said again within the hour";
  now = t0 + 1h;
  app->alerts().check();
  ASSERT_EQ(notifier->calls.size(), 2u);
  EXPECT_TRUE(last().replace) << "the reminder takes the place of the one up";

  Q_EMIT notifier->closed(slot);  // the user dismissed it
  now = t0 + 2h;
  app->alerts().check();
  ASSERT_EQ(notifier->calls.size(), 3u);
  EXPECT_FALSE(last().replace) << "a dismissed notice is forgotten";

  entry(diary, Outcome::stored) = {1, t0 + 2h + 1min, "192.168.1.7", {}};
  report(*app, diary);
  ASSERT_EQ(notifier->calls.size(), 4u);
  EXPECT_TRUE(last().close);
  EXPECT_EQ(last().slot, slot);

  entry(diary, Outcome::writeFailed) = {2, t0 + 2h + 2min, "192.168.1.7",
                                        DovraError::Reason::diskFull};
  now = t0 + 2h + 2min;
  report(*app, diary);
  ASSERT_EQ(notifier->calls.size(), 5u) << "a failure that came back was not said at once";
  EXPECT_FALSE(last().replace);
  EXPECT_EQ(last().text, "数据写入失败：磁盘已满。");
}

// Where the alerts go when the service takes none: the window's alert line
// lists them while no tray is in use either; otherwise the line stays hidden.
TEST_F(AlertsTest, WithoutATrayOrAServiceTheWindowListsTheAlerts) {
  const struct {
    const char* name;
    bool tray;
    bool service;
    bool listed;
  } cases[] = {
      {"neither", false, false, true},
      {"a service", false, true, false},
      {"a tray", true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const test::TempDir folder;
    AppOptions options;
    options.paths = ModelPaths{layout::keyFile(folder.path()), layout::dataFolder(folder.path())};
    options.receiver.port = 0;
    options.tray = c.tray;
    options.notifier = std::make_shared<test::FakeNotifier>(c.service);
    DovraApp app(test::pool(), test::reads(), options);
    app.openWindow();
    DiarySnapshot diary;
    entry(diary, Outcome::previousKey) = {1, t0, "192.168.1.7", {}};
    report(app, diary);
    EXPECT_TRUE(app.alerts().tooltip().contains("旧的配对码"));
    const auto* line = app.window()->findChild<QLabel*>("alerts");
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->isVisible(), c.listed);
    if (c.listed) {
      EXPECT_EQ(line->text(), kPreviousKeyAlert);
    }

    entry(diary, Outcome::probe) = {1, t0 + 1min, "192.168.1.7", {}};
    report(app, diary);
    EXPECT_FALSE(line->isVisible()) << "a cause that went stays listed";
  }
}

TEST_F(AlertsTest, AnInvalidKeyFilePutsTheReasonInTheTooltip) {
  std::filesystem::create_directories(layout::keyFile(home.path()).parent_path());
  { std::ofstream(layout::keyFile(home.path())) << "not a key"; }
  auto app = makeApp();
  EXPECT_EQ(app->model().status(), kStartFailed);
  const QString tooltip = app->alerts().tooltip();
  EXPECT_TRUE(tooltip.startsWith("Tavrin · 启动失败，请检查目录权限与端口\n"))
      << tooltip.toStdString();
  EXPECT_TRUE(tooltip.contains("含有 Base64 以外的字符"));
  EXPECT_TRUE(tooltip.contains("所有 iPhone 都需重新扫码"));
}

}  // namespace
}  // namespace dovra

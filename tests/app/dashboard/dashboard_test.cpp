/*
 * Checks the dashboard on a real model: which pairing card is shown, when the code hides, which
 * address it carries, how the key is reset, and what the texts and buttons do. The fixture owns
 * the home, the model and `network`, which its windows read through a callback, so a test changes
 * the addresses by assigning to it and pressing refresh. Codes are checked as whole images against
 * one drawn anew from the address and the model's secret. What the model passes on from its
 * receiver arrives through the event loop, so tests wait for it with `processUntil`.
 */
#include "app/dashboard/dashboard.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <optional>
#include <string_view>
#include <utility>

#include "app/dashboard/pairing_payload.h"
#include "app/dashboard/qr.h"
#include "app/state/last_sync.h"
#include "app/state/model.h"
#include "app/state/texts.h"
#include "paths/layout.h"
#include "tests/app/find_widget.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/files.h"
#include "tests/support/read_only.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

// Pass `wait` as false when the storage is held open, because the start cannot end until it is
// released.
std::unique_ptr<Model> makeModel(const std::filesystem::path& home,
                                 ReceiverOptions options = Model::receiverDefaults(),
                                 bool wait = true) {
  // Port 0 lets the system pick a free port, so models can run side by side; it overrides whatever
  // the caller's options say.
  options.port = 0;
  auto model = std::make_unique<Model>(
      test::pool(), ModelPaths{layout::keyFile(home), layout::dataFolder(home)}, options);
  if (wait) {
    // EXPECT, as a fatal assertion cannot be used in a function that returns a value.
    EXPECT_TRUE(test::startEnded(*model));
  }
  return model;
}

// A dashboard on a running model, fed addresses from `network`, which a test
// may change before pressing "刷新".
class DashboardTest : public ::testing::Test {
 protected:
  // Each call makes a new window on the fixture's one model. The arguments are the state it starts
  // from.
  std::unique_ptr<Dashboard> open(bool showing = false, QString selected = {},
                                  bool confirm = false) {
    DashboardState state;
    state.selected = std::move(selected);
    state.showing = showing;
    state.confirm = confirm;
    // Captures the fixture and not a copy of the list, so later changes to `network` reach the
    // window when it asks again.
    auto dashboard = std::make_unique<Dashboard>(*model, state, [this] { return network; });
    dashboard->show();
    return dashboard;
  }

  template <class T = QWidget>
  static T& find(Dashboard& dashboard, const char* name) {
    return test::findWidget<T>(dashboard, name);
  }

  static void click(Dashboard& dashboard, const char* name) {
    QPushButton& button = find<QPushButton>(dashboard, name);
    // Qt ignores click() on a disabled button, so without this check a test could go on as if it
    // had pressed it. The assertion leaves this helper alone; the calling test continues.
    ASSERT_TRUE(button.isVisible() && button.isEnabled()) << name;
    button.click();
  }

  // Which of the pairing card's three cases is on screen.
  static std::string card(Dashboard& dashboard) {
    // With the window closed none of the pages is visible, which gives "none".
    for (const char* page : {"noAddress", "code", "hidden"}) {
      if (find(dashboard, page).isVisible()) return page;
    }
    return "none";
  }

  // Uses the secret in force at the time of the call, so after a reset it draws the new code.
  QImage codeFor(const QString& ip) const { return *qr(pairingPayload(ip, model->secret())); }

  test::TempDir home;
  // Built from `home`, which must therefore be declared first; it is also destroyed before the
  // folder goes.
  std::unique_ptr<Model> model = makeModel(home.path());
  std::vector<std::string> network;
};

// Having no address outranks `showing`: the first two rows give the same card. With two addresses
// the picker takes the place of the address text.
TEST_F(DashboardTest, TheCardFollowsTheAddressesAndShowing) {
  const struct {
    std::vector<std::string> network;
    bool showing;
    const char* card;
    const char* address;  // the monospaced address text, when there is no picker
    bool picker;
  } cases[] = {
      {{}, false, "noAddress", "", false},
      {{}, true, "noAddress", "", false},
      {{"192.168.1.20"}, false, "hidden", "192.168.1.20", false},
      {{"192.168.1.20"}, true, "code", "192.168.1.20", false},
      {{"10.0.0.5", "192.168.1.20"}, true, "code", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.card) + " with " + std::to_string(c.network.size()) + " addresses");
    network = c.network;
    auto dashboard = open(c.showing);
    EXPECT_EQ(card(*dashboard), c.card);
    EXPECT_EQ(find<QLabel>(*dashboard, "address").isVisible(), !c.picker);
    EXPECT_EQ(find<QComboBox>(*dashboard, "picker").isVisible(), c.picker);
    if (!c.picker) {
      EXPECT_EQ(find<QLabel>(*dashboard, "address").text(), c.address);
      // Monospaced: dots take as much room as digits.
      const QFontMetrics metrics(find<QLabel>(*dashboard, "address").font());
      // Both texts have seven characters. In a proportional font the one with the dots would be
      // narrower.
      EXPECT_EQ(metrics.horizontalAdvance("1.1.1.1"), metrics.horizontalAdvance("0000000"));
    }
    // A null image is expected whenever the code is not on screen, so it may not be kept behind a
    // hidden page. Otherwise the code carries the first address.
    const QImage expected = c.network.empty() || !c.showing
                                ? QImage()
                                : codeFor(QString::fromStdString(c.network.front()));
    EXPECT_EQ(dashboard->code(), expected);
  }
}

// The code shows only when asked, and hides when the user leaves the app or
// closes the window; it stays hidden when they come back.
TEST_F(DashboardTest, TheCodeShowsWhenAskedAndHidesWhenLeft) {
  // `none` does nothing, which lets a row check the card the window starts with.
  enum Act { none, show, hide, deactivate, hideApp, activate, close, reopen };
  struct Step {
    Act act;
    const char* card;  // then on screen
  };
  // Returning to the app or reopening the window must give "hidden" even where the code was
  // showing before; another press is needed to see it.
  const struct {
    const char* name;
    bool showing;  // at the start
    std::vector<Step> steps;
  } cases[] = {
      {"asked to show, then to hide", false, {{none, "hidden"}, {show, "code"}, {hide, "hidden"}}},
      {"deactivated", false, {{show, "code"}, {deactivate, "hidden"}, {reopen, "hidden"}}},
      {"the app hidden", false, {{show, "code"}, {hideApp, "hidden"}, {reopen, "hidden"}}},
      {"closed", false, {{show, "code"}, {close, "none"}, {reopen, "hidden"}}},
      {"back in the app", true, {{none, "code"}, {deactivate, "hidden"}, {activate, "hidden"}}},
  };
  network = {"192.168.1.20"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dashboard = open(c.showing);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.act);
      if (step.act == show) click(*dashboard, "showCode");
      if (step.act == hide) click(*dashboard, "hideCode");
      // The signal is emitted by hand, so the test needs no real change of focus; the window has
      // to act on the signal's argument.
      if (step.act == deactivate) Q_EMIT qApp->applicationStateChanged(Qt::ApplicationInactive);
      if (step.act == hideApp) Q_EMIT qApp->applicationStateChanged(Qt::ApplicationHidden);
      if (step.act == activate) Q_EMIT qApp->applicationStateChanged(Qt::ApplicationActive);
      if (step.act == close) dashboard->close();
      // Shows the same object again, so a `showing` left on would bring the code back here.
      if (step.act == reopen) dashboard->show();
      const bool shown = std::string_view(step.card) == "code";
      // The page, the flag and the image are checked together, since hiding the page alone would
      // leave the code in the window.
      EXPECT_EQ(card(*dashboard), step.card);
      EXPECT_EQ(dashboard->showing(), shown);
      EXPECT_EQ(dashboard->code(), shown ? codeFor("192.168.1.20") : QImage());
    }
  }
}

// The list holds one address twice, and the picker must offer all three entries in order without
// merging them.
TEST_F(DashboardTest, ThePickerOffersEveryAddressAndTheCodeUsesTheChoice) {
  network = {"10.0.0.5", "192.168.1.20", "10.0.0.5"};
  // Starts with the second address selected. It is on offer, yet the first one must win once the
  // window is shown.
  auto dashboard = open(true, "192.168.1.20");
  QComboBox& picker = find<QComboBox>(*dashboard, "picker");
  ASSERT_EQ(picker.count(), 3);
  EXPECT_EQ(picker.itemText(0), "10.0.0.5");
  EXPECT_EQ(picker.itemText(1), "192.168.1.20");
  EXPECT_EQ(picker.itemText(2), "10.0.0.5");
  EXPECT_TRUE(find<QLabel>(*dashboard, "pickerLabel").isVisible());
  // Showing the window selects the first address, whatever came before.
  EXPECT_EQ(dashboard->selected(), "10.0.0.5");
  EXPECT_EQ(picker.currentIndex(), 0);
  EXPECT_EQ(dashboard->code(), codeFor("10.0.0.5"));

  // Changing the choice redraws the code at once, with no refresh.
  picker.setCurrentIndex(1);
  EXPECT_EQ(dashboard->selected(), "192.168.1.20");
  EXPECT_EQ(dashboard->code(), codeFor("192.168.1.20"));
}

TEST_F(DashboardTest, RefreshSelectsTheFirstNewAddress) {
  network = {"10.0.0.5", "192.168.1.20"};
  auto dashboard = open(true);
  // Leaves the first entry, so that the refresh below has a choice to override.
  find<QComboBox>(*dashboard, "picker").setCurrentIndex(1);
  ASSERT_EQ(dashboard->ip(), "192.168.1.20");

  const struct {
    std::vector<std::string> network;
    const char* ip;
    const char* card;
  } steps[] = {
      {{"172.16.0.9", "192.168.1.20"}, "172.16.0.9", "code"},
      {{}, "", "noAddress"},
      // The code comes back without another press, since showing stayed on.
      {{"10.1.1.1"}, "10.1.1.1", "code"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.ip);
    network = step.network;
    click(*dashboard, "refresh");
    EXPECT_EQ(dashboard->selected(), step.ip);
    EXPECT_EQ(dashboard->ip(), step.ip);
    EXPECT_EQ(card(*dashboard), step.card);
    // The address label is there for no address or one; from two on the picker replaces it.
    EXPECT_EQ(find<QLabel>(*dashboard, "address").isVisible(), step.network.size() < 2);
    if (!step.network.empty()) {
      EXPECT_EQ(dashboard->code(), codeFor(step.ip));
    }
  }
  // Losing the addresses in between did not count as hiding the code.
  EXPECT_TRUE(dashboard->showing());
}

TEST_F(DashboardTest, TheResetAlertAsksFirst) {
  network = {"192.168.1.20"};
  const struct {
    const char* button;
    bool resets;
  } cases[] = {{"cancelReset", false}, {"confirmReset", true}};
  // Both passes share the model. Cancelling comes first and must leave the key as it was; `old` is
  // read anew in each pass.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button);
    auto dashboard = open();
    const QString old = model->secret();
    click(*dashboard, "resetKey");
    EXPECT_TRUE(dashboard->confirm());
    auto& alert = find<QMessageBox>(*dashboard, "resetAlert");
    // The alert may open after the click has returned, so its showing is waited for.
    ASSERT_TRUE(test::processUntil([&] { return alert.isVisible(); }));
    EXPECT_EQ(alert.text(), "原配对码将失效，所有手机都需要重新扫码。");
    EXPECT_TRUE(alert.informativeText().isEmpty());
    auto& cancel = find<QPushButton>(*dashboard, "cancelReset");
    auto& reset = find<QPushButton>(*dashboard, "confirmReset");
    EXPECT_EQ(cancel.text(), "取消");
    EXPECT_EQ(reset.text(), "重置");
    EXPECT_EQ(alert.buttonRole(&cancel), QMessageBox::RejectRole);
    EXPECT_EQ(alert.buttonRole(&reset), QMessageBox::DestructiveRole);
    // Pressing Enter on the alert must cancel, not reset.
    EXPECT_EQ(alert.defaultButton(), &cancel);

    // What the window shows as the new key comes into force. (Offscreen,
    // the application turns inactive once the alert has closed, which
    // hides the code again later.)
    std::optional<std::pair<std::string, QImage>> revealed;
    // The window is the context object, so the connection ends with it. The card and the code are
    // recorded at the signal itself, because by the time the wait below returns the code may be
    // hidden again.
    QObject::connect(model.get(), &Model::secretChanged, dashboard.get(),
                     [&] { revealed.emplace(card(*dashboard), dashboard->code()); });
    find<QPushButton>(*dashboard, c.button).click();
    EXPECT_FALSE(dashboard->confirm());
    EXPECT_EQ(model->secret(), old) << "the code changes only once the receiver has the key";
    // No events have run since the click, so a confirmed reset is still under way here. The button
    // stays disabled so that a second one cannot be started meanwhile.
    EXPECT_EQ(find<QPushButton>(*dashboard, "resetKey").isEnabled(), !c.resets);
    EXPECT_EQ(card(*dashboard), "hidden");
    if (!c.resets) {
      EXPECT_FALSE(dashboard->showing());
      // A cancelled reset has no new key to wait for.
      continue;
    }
    ASSERT_TRUE(test::processUntil([&] { return model->secret() != old; }));
    EXPECT_TRUE(find<QPushButton>(*dashboard, "resetKey").isEnabled());
    // The new code is revealed at once, and it carries the new key.
    ASSERT_TRUE(revealed);
    EXPECT_EQ(revealed->first, "code");
    EXPECT_EQ(revealed->second, *qr(pairingPayload("192.168.1.20", model->secret())));
    // Shows that the image does depend on the key; without this, the match above could hold for a
    // code that ignored it.
    EXPECT_NE(revealed->second, *qr(pairingPayload("192.168.1.20", old)));
  }
}

// `confirm` in the starting state must bring the alert up without a click. Rejecting it, as Escape
// does, has to clear the flag as well.
TEST_F(DashboardTest, AnAlertPresentedAtStartAsksOnceShown) {
  network = {"192.168.1.20"};
  auto dashboard = open(false, {}, true);
  EXPECT_TRUE(dashboard->confirm());
  auto& alert = find<QMessageBox>(*dashboard, "resetAlert");
  ASSERT_TRUE(test::processUntil([&] { return alert.isVisible(); }));
  alert.reject();
  EXPECT_FALSE(dashboard->confirm());
}

// The key file's folder is made read-only so that saving the new key fails. The old key then stays
// in force, and so must the code on screen.
TEST_F(DashboardTest, AFailedResetSaysSoAndKeepsTheCode) {
  network = {"192.168.1.20"};
  auto dashboard = open(true);
  const QString old = model->secret();
  const QImage shown = dashboard->code();
  ASSERT_FALSE(shown.isNull());
  {
    test::ReadOnlyFolder readOnly(model->file().parent_path());
    // Were the folder still writable the save would succeed and there would be no failure to look
    // at.
    if (!readOnly.active()) GTEST_SKIP() << "cannot make a folder read-only here";
    click(*dashboard, "resetKey");
    find<QPushButton>(*dashboard, "confirmReset").click();
  }
  // Read without running events, so the failure must be reported by the time the click returns.
  EXPECT_EQ(find<QLabel>(*dashboard, "status").text(), "密钥保存失败");
  EXPECT_EQ(model->status(), "密钥保存失败");
  EXPECT_FALSE(model->resetting());
  EXPECT_TRUE(find<QPushButton>(*dashboard, "resetKey").isEnabled()) << "it may be tried again";
  EXPECT_EQ(model->secret(), old);
  // Unlike a reset that starts, a failed one does not hide the code, which is still the right one.
  EXPECT_TRUE(dashboard->showing());
  EXPECT_EQ(dashboard->code(), shown);
}

TEST_F(DashboardTest, TheTextsFollowTheModel) {
  auto dashboard = open();
  EXPECT_EQ(find<QLabel>(*dashboard, "count").text(), "本地记录  0");
  EXPECT_EQ(find<QLabel>(*dashboard, "last").text(), "最近接收  等待首次同步");
  ASSERT_TRUE(
      test::processUntil([&] { return find<QLabel>(*dashboard, "status").text() == "正在接收"; }));

  const WallTime at = WallTime{} + std::chrono::hours(480000);
  // Calls the receiver's reporting functions directly, so no phone has to connect. The text then
  // changes by way of the model.
  model->receiver()->received(ReceiverCounts{1234, at, {}});
  ASSERT_TRUE(test::processUntil(
      [&] { return find<QLabel>(*dashboard, "count").text() == "本地记录  1234"; }));
  // In the user's locale and time zone, formatted on the main thread.
  EXPECT_EQ(find<QLabel>(*dashboard, "last").text(), "最近接收  " + localSyncText(at));
  model->receiver()->report(ReceiverState::connected);
  EXPECT_TRUE(test::processUntil(
      [&] { return find<QLabel>(*dashboard, "status").text() == "已连接 iPhone"; }));
}

// Covers three states of the start: ended well, failed, and not ended. The last two must disable
// showing and resetting alike, and differ in the status they give.
TEST_F(DashboardTest, WithoutAReceiverTheKeyCannotBeShownOrReset) {
  test::TempDir goodHome, brokenHome, slowHome;
  // A plain file in the way keeps the data folder from being created, so the start ends in
  // failure.
  test::writeFile(layout::dataFolder(brokenHome.path()), "a file where the data folder should be");
  // Declared before `cases`, so it outlives the model whose storage it opens.
  test::HeldOpen held;
  ReceiverOptions slow = Model::receiverDefaults();
  slow.openStorage = held.opener();
  const struct {
    const char* name;
    std::unique_ptr<Model> model;
    bool enabled;
    const char* status;
  } cases[] = {
      {"running", makeModel(goodHome.path()), true, nullptr},
      {"failed start", makeModel(brokenHome.path()), false, kStartFailed},
      {"storage still opening", makeModel(slowHome.path(), slow, false), false, kStarting},
  };
  network = {"192.168.1.20"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Dashboard dashboard(*c.model, {}, [this] { return network; });
    dashboard.show();
    EXPECT_EQ(find<QPushButton>(dashboard, "showCode").isEnabled(), c.enabled);
    EXPECT_EQ(find<QPushButton>(dashboard, "resetKey").isEnabled(), c.enabled);
    // Refreshing and opening the folder do not need a receiver, so they stay enabled in every row.
    EXPECT_TRUE(find<QPushButton>(dashboard, "refresh").isEnabled());
    EXPECT_TRUE(find<QPushButton>(dashboard, "openFolder").isEnabled());
    if (c.status) {
      EXPECT_EQ(find<QLabel>(dashboard, "status").text(), c.status);
    }
  }
  // Once the held storage is open, the same window offers both.
  Dashboard dashboard(*cases[2].model, {}, [this] { return network; });
  dashboard.show();
  // Released after the window is up, so the buttons have to follow the model's change and not
  // merely start out right.
  held.release();
  ASSERT_TRUE(test::startEnded(*cases[2].model));
  EXPECT_TRUE(find<QPushButton>(dashboard, "showCode").isEnabled());
  EXPECT_TRUE(find<QPushButton>(dashboard, "resetKey").isEnabled());
}

}  // namespace

// Receives the URLs that the desktop is asked to open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  // In order of arrival and with repeats, so a folder opened twice would show.
  QList<QUrl> urls;

 public Q_SLOTS:
  // Must be a slot, as QDesktopServices calls its handler by name through the meta-object.
  void open(const QUrl& url) { urls.push_back(url); }
};

namespace {

// No opener is set on the window here, so this covers the one it uses by itself, which goes
// through QDesktopServices.
TEST_F(DashboardTest, OpenTheDataFolder) {
  UrlCatcher catcher;
  // The handler holds for the whole process. It is removed right after the click, so that it does
  // not outlast `catcher` or take file URLs from other tests.
  QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
  auto dashboard = open();
  click(*dashboard, "openFolder");
  QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
  const QString folder = QString::fromStdString(layout::dataFolder(home.path()).string());
  // Exactly one URL, and that of the data folder itself rather than of the home around it.
  EXPECT_EQ(catcher.urls, QList<QUrl>{QUrl::fromLocalFile(folder)});
}

}  // namespace
}  // namespace dovra

#include "dashboard_test.moc"

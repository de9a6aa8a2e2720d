#include "app/shell/dovra_app.h"

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QIcon>
#include <QSystemTrayIcon>
#include <QWindow>

#include "app/data/export_panel.h"
#include "app/shell/status_notifier.h"
#include "app/shell/when_exposed.h"
#include "app/shell/x11_launch.h"
#include "app/state/last_sync.h"
#include "app/state/texts.h"
#include "paths/layout.h"
#include "reading/day_cache.h"

// Outside any namespace, as Qt's resource macro requires.
static void loadAppIcons() { Q_INIT_RESOURCE(icons); }

namespace dovra {
namespace {

// Shows `window` on top, restored if it was minimised, and asks for the
// focus unless told not to.
void bringToFront(QWidget& window, bool activate = true) {
  window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  window.show();
  window.raise();
  if (activate) window.activateWindow();
}

// Some launchers on Wayland give only DESKTOP_STARTUP_ID, which then holds
// the token.
const std::string& waylandToken(const Launch& launch) {
  return launch.activationToken.empty() ? launch.startupId : launch.activationToken;
}

// Qt's Wayland shell takes the token from XDG_ACTIVATION_TOKEN when a
// window asks for the focus, and clears it.
void activateWith(QWidget& window, const std::string& token) {
  qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
  window.activateWindow();
  // Used once, or not at all: never handed on to a program Dovra starts.
  qunsetenv("XDG_ACTIVATION_TOKEN");
}

}  // namespace

TrayMenu::TrayMenu(Model& model, std::function<void()> openWindow, std::function<void()> openData)
    : model_(model),
      status_(addAction(QString())),
      open_(addAction(QString::fromUtf8(kOpenApp))),
      data_(addAction(QString::fromUtf8(kViewData))),
      quit_(addAction(QString::fromUtf8(kQuit))) {
  status_->setEnabled(false);
  connect(open_, &QAction::triggered, this, [open = std::move(openWindow)] { open(); });
  connect(data_, &QAction::triggered, this, [open = std::move(openData)] { open(); });
  // Nothing is stopped or saved first: everything stored is on disk already.
  connect(quit_, &QAction::triggered, qApp, &QCoreApplication::quit);
  connect(&model_, &Model::statusChanged, this, &TrayMenu::redraw);
  connect(&model_, &Model::countChanged, this, &TrayMenu::redraw);
  redraw();
}

TrayMenu::~TrayMenu() = default;

void TrayMenu::redraw() { status_->setText(trayStatusText(model_.status(), model_.count())); }

DovraApp::DovraApp(Executor& executor, Executor& reads, AppOptions options)
    : reads_(reads),
      storing_(options.receiver.storing),
      addresses_(std::move(options.addresses)),
      dataOptions_(std::move(options.data)),
      trayOption_(options.tray),
      notifier_(options.notifier ? std::move(options.notifier)
                                 : std::make_shared<DesktopNotifications>()),
      model_(
          std::make_unique<Model>(executor, std::move(options.paths), std::move(options.receiver))),
      menu_(std::make_unique<TrayMenu>(
          *model_, [this] { openWindow(); }, [this] { openDataWindow(); })) {
  loadAppIcons();
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app.svg")));
  QApplication::setQuitOnLastWindowClosed(false);
  makeTray();
  makeStatusNotifier();
  connect(notifier_.get(), &Notifier::activated, this, &DovraApp::openFor);
  connect(notifier_.get(), &Notifier::failed, this, &DovraApp::sayInTray);
  connect(notifier_.get(), &Notifier::reachableChanged, this, &DovraApp::redrawAlerts);
  std::optional<std::filesystem::path> lastAddress = options.lastAddressFile;
  if (!lastAddress && !options.paths) {
    try {
      lastAddress = layout::lastAddress(stateFolder());
    } catch (const std::exception&) {
      // Without a home folder nothing is remembered.
    }
  }
  makeAlerts(std::move(options.clock), lastAddress);
  // The data windows and the warmer make way for each other's reads.
  if (!dataOptions_.waiting) dataOptions_.waiting = std::make_shared<std::atomic<int>>(0);
  warmer_ = std::make_unique<CacheWarmer>(reads_, model_->dataFolder(), cacheFolder(),
                                          std::move(storing_), dataOptions_.waiting, options.warm);
}

// The warmer goes first, its slice stopped; the data window, which goes
// later, tells it nothing more.
DovraApp::~DovraApp() {
  if (data_) data_->removeEventFilter(this);
  warmer_.reset();
}

bool DovraApp::qtTrayInUse() const {
  return trayOption_.value_or(QSystemTrayIcon::isSystemTrayAvailable());
}

bool DovraApp::trayInUse() const { return qtTrayInUse() || (sni_ && sni_->registered()); }

// Only where the desktop is asked: a fixed answer has no host to find.
void DovraApp::makeStatusNotifier() {
  if (trayOption_) return;
  // Where Qt took the StatusNotifierItem path at the start, its tray stays
  // in use and its own item follows the watcher.
  sni_ = std::make_unique<StatusNotifier>(
      QDBusConnection::sessionBus(), [this] { return !qtTrayInUse(); },
      QIcon(QStringLiteral(":/icons/tray.svg")), QIcon(QStringLiteral(":/icons/tray-alert.svg")));
  connect(sni_.get(), &StatusNotifier::activated, this, &DovraApp::openWindow);
  connect(sni_.get(), &StatusNotifier::menuRequested, menu_.get(),
          [this](QPoint at) { menu_->popup(at); });
  connect(sni_.get(), &StatusNotifier::registeredChanged, this, &DovraApp::redrawAlerts);
}

void DovraApp::makeTray() {
  tray_ = std::make_unique<QSystemTrayIcon>(QIcon(QStringLiteral(":/icons/tray.svg")));
  tray_->setContextMenu(menu_.get());
  // A plain click opens the same menu, as a menu-bar item would.
  connect(tray_.get(), &QSystemTrayIcon::activated, this,
          [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
          });
  connect(tray_.get(), &QSystemTrayIcon::messageClicked, this, [this] { openFor(balloonSlot_); });
  // Shown with no tray there too: a tray that appears later embeds only an
  // icon that exists and is shown.
  tray_->show();
}

// After the tray, so that an alert due at start finds it.
void DovraApp::makeAlerts(WallClock clock,
                          const std::optional<std::filesystem::path>& lastAddressFile) {
  alerts_ =
      std::make_unique<Alerts>(*model_, addresses_, *notifier_, std::move(clock), localSyncText);
  if (lastAddressFile) alerts_->rememberIn(*lastAddressFile);
  // An open window follows the computer's addresses.
  connect(alerts_.get(), &Alerts::addressesChanged, this, [this] {
    if (!window_ || !window_->isVisible()) return;
    QStringList ips;
    for (const std::string& address : alerts_->addresses()) ips << QString::fromStdString(address);
    window_->followAddresses(ips);
  });
  auto tooltip = [this] {
    tray_->setToolTip(alerts_->tooltip());
    if (sni_) sni_->setToolTip(alerts_->tooltip());
  };
  tooltip();
  connect(alerts_.get(), &Alerts::tooltipChanged, this, tooltip);
  connect(alerts_.get(), &Alerts::standingChanged, this, &DovraApp::redrawAlerts);
  redrawAlerts();
}

void DovraApp::sayInTray(int slot, const QString& text, Urgency urgency) {
  if (!trayInUse()) {
    // Without a tray a close is told by minimising, and alerts by the
    // window's alert line.
    if (slot == kBackgroundSlot && window_ && !window_->isVisible()) window_->showMinimized();
    redrawAlerts();
    return;
  }
  balloonSlot_ = slot;
  tray_->showMessage(
      QString::fromUtf8(kAppName), text,
      urgency == Urgency::critical ? QSystemTrayIcon::Critical : QSystemTrayIcon::Information);
}

void DovraApp::redrawAlerts() {
  const QStringList standing = alerts_ ? alerts_->standing() : QStringList();
  tray_->setIcon(QIcon(standing.isEmpty() ? QStringLiteral(":/icons/tray.svg")
                                          : QStringLiteral(":/icons/tray-alert.svg")));
  if (sni_) sni_->setAttention(!standing.isEmpty());
  if (!window_) return;
  const bool unsaid = !trayInUse() && notifier_->reachable() == false;
  window_->setAlerts(unsaid ? standing : QStringList());
}

void DovraApp::openFor(int slot) {
  // A write failure is told with its reason in the data window's diary.
  if (slot == slotOf(Alert::writeFailed)) {
    openDataWindow();
  } else {
    openWindow();
  }
}

void DovraApp::buildWindow() {
  window_ = std::make_unique<Dashboard>(*model_, DashboardState{}, addresses_);
  window_->setWindowTitle(QString::fromUtf8(kAppName));
  connect(window_.get(), &Dashboard::dataRequested, this, &DovraApp::openDataWindow);
  // Nothing is stopped or saved first: everything stored is on disk already.
  connect(window_.get(), &Dashboard::quitRequested, qApp, &QCoreApplication::quit);
  // With nothing else to bring it back, a closed window is only minimised.
  window_->setMinimiseOnClose([this] { return !trayInUse() && notifier_->reachable() != true; });
  window_->installEventFilter(this);
  redrawAlerts();
}

bool DovraApp::eventFilter(QObject* watched, QEvent* event) {
  // A minimised data window is still shown: only a closed one lets the
  // warmer go on.
  if (event->type() == QEvent::Hide && data_ && watched == data_.get() && !data_->isVisible()) {
    warmer_->hold(false);
  }
  // Before the window's own handler, which may minimise instead.
  if (event->type() == QEvent::Close && watched == window_.get() && !toldBackground_ &&
      !trayInUse() && notifier_->reachable() == true) {
    toldBackground_ = true;
    notifier_->show(kBackgroundSlot, QString::fromUtf8(kBackgroundText), Urgency::normal, false);
  }
  return QObject::eventFilter(watched, event);
}

void DovraApp::openWindow() { openWindowFor({}); }

void DovraApp::openWindowFor(const Launch& launch) {
  const bool fresh = !window_ || !window_->isVisible();
  if (fresh) buildWindow();
  QWidget* window = window_.get();
  std::function<void()> activate;
  if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
    const std::string& token = waylandToken(launch);
    if (!token.empty()) activate = [window, token] { activateWith(*window, token); };
    bringToFront(*window, !activate);
  } else {
    x11::nameLaunch(*window, launch.startupId);
    bringToFront(*window);
    x11::endLaunch(*window, launch.startupId);
    if (const auto time = launchTime(launch.startupId))
      activate = [window, time = *time] { x11::activateAt(*window, time); };
  }
  if (!activate) return;
  // Only a mapped window is activated: one just built is asked once it is.
  // (One already built is asked now: hidden on another workspace it is not
  // exposed, and would not be until it is activated.)
  if (QWindow* handle = window->windowHandle(); fresh && handle != nullptr) {
    whenExposed(*handle, activate);
  } else {
    activate();
  }
}

void DovraApp::openWhenNeeded() {
  if (trayInUse()) return;
  auto needed = [this] {
    return !alerts_->standing().isEmpty() || !model_->startProblem().isEmpty();
  };
  if (needed()) return openWindow();
  auto* watch = new QObject(this);
  // Opened once: after that, closing the window is the user's choice.
  auto check = [this, watch, needed] {
    if (window_ || !needed()) return;
    openWindow();
    watch->deleteLater();
  };
  connect(alerts_.get(), &Alerts::tooltipChanged, watch, check);
  connect(model_.get(), &Model::portChanged, watch, check);
  connect(model_.get(), &Model::statusChanged, watch, check);
}

void DovraApp::openDataWindow() {
  // A closed window is built afresh, except while its export runs: a new
  // window would stop that export.
  if (!data_ || (!data_->isVisible() && !data_->exporter().running())) {
    // The old window goes first: its queries stop before the new one asks.
    if (data_) data_->removeEventFilter(this);
    data_.reset();
    dataOptions_.cacheFolder = cacheFolder();
    data_ = std::make_unique<DataWindow>(reads_, *model_, dataOptions_);
    connect(model_.get(), &Model::countChanged, data_.get(), &DataWindow::dataChanged);
    data_->installEventFilter(this);
  }
  // The window's own refresh takes over from the warmer while it is shown.
  warmer_->hold(true);
  bringToFront(*data_);
}

std::filesystem::path DovraApp::cacheFolder() {
  if (dataOptions_.cacheFolder.empty()) {
    try {
      dataOptions_.cacheFolder = DayCache::defaultFolder();
    } catch (const std::exception&) {
      // Without a home folder there is no cache; the window says it cannot read.
    }
  }
  return dataOptions_.cacheFolder;
}

}  // namespace dovra

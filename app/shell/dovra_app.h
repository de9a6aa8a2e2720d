#pragma once

// The application: the one model, kept for the life of the process; the
// window showing a Dashboard, the data window, the tray icon with its menu,
// and the notices through the desktop's notification service. Receiving
// never depends on a window or a tray: closing the window never quits.
//
// Threading: main thread only, after the QApplication exists.

#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "app/alerts/alerts.h"
#include "app/dashboard/dashboard.h"
#include "app/data/cache_warmer.h"
#include "app/data/data_window.h"
#include "app/shell/launch.h"
#include "app/state/model.h"

class QAction;
class QSystemTrayIcon;

namespace dovra {

class StatusNotifier;

// The tray's drop-down menu: a status line that follows the model
// ("正在接收 · 1234 条"), then "打开 Tavrin", "查看数据…" and "退出".
// `model` must outlive the menu; `openWindow` runs when "打开 Tavrin" is
// chosen, `openData` when "查看数据…" is.
class TrayMenu : public QMenu {
  Q_OBJECT

 public:
  TrayMenu(Model& model, std::function<void()> openWindow, std::function<void()> openData);
  ~TrayMenu() override;

  QAction* statusAction() const { return status_; }
  QAction* openAction() const { return open_; }
  QAction* dataAction() const { return data_; }
  QAction* quitAction() const { return quit_; }

 private:
  void redraw();

  Model& model_;
  QAction* status_;  // owned by the menu, like the other two
  QAction* open_;
  QAction* data_;
  QAction* quit_;
};

// What the product takes from the system; tests pass their own.
struct AppOptions {
  std::optional<ModelPaths> paths;  // nothing: under the home folder
  ReceiverOptions receiver = Model::receiverDefaults();
  AddressSource addresses = dovra::addresses;
  // Whether a tray is in use; nothing: whether the desktop offers one now,
  // asked each time it matters.
  std::optional<bool> tray;
  // Null: the desktop's notification service (DesktopNotifications).
  std::shared_ptr<Notifier> notifier;
  WallClock clock = [] { return std::chrono::system_clock::now(); };
  // Where the local address of the last batch is remembered across runs.
  // Nothing: in the state folder when `paths` is nothing too (the product),
  // and not at all otherwise, so that a home of a test's own never reads
  // the user's.
  std::optional<std::filesystem::path> lastAddressFile;
  // The data window's own settings; an empty cache folder means
  // DayCache::defaultFolder().
  DataWindowOptions data;
  // When and how far behind the day cache is built in the background.
  CacheWarmerOptions warm;
};

class DovraApp : public QObject {
  Q_OBJECT

 public:
  // Builds the model (which starts the receiver), the tray menu and the
  // tray icon, shown even when no tray is there yet, so that a tray that
  // comes later takes it. Opens no window. The receiver runs on `executor`.
  //
  // Closing the window hides it while a tray is in use. Without one the
  // first close in a run says, as a notice, that Dovra goes on receiving
  // and how to get the window back; without a notification service either,
  // the window is minimised instead, and its alert line lists the alerts.
  // Alerts go to the notification service; the ones it does not take go to
  // the tray's balloons while a tray is in use. While any alert stands the
  // tray icon shows it.
  // The data window's queries, its cache and its export run on `reads`, so
  // that none of them holds a thread the receiver's sockets need. Both
  // executors must outlive the app. There too, a while after the start, the
  // day cache is built in the background when it is missing or far behind
  // (CacheWarmer), making way for the batches being stored and for an open
  // data window.
  DovraApp(Executor& executor, Executor& reads, AppOptions options = {});
  ~DovraApp() override;

  Model& model() { return *model_; }
  TrayMenu& menu() { return *menu_; }
  // Whether a tray is in use now: Qt's own, or Dovra's own item registered
  // with a StatusNotifierItem host that came after the start.
  bool trayInUse() const;
  // Dovra's own item; null when AppOptions::tray fixes the answer.
  StatusNotifier* statusNotifier() const { return sni_.get(); }
  QSystemTrayIcon& trayIcon() { return *tray_; }
  Alerts& alerts() { return *alerts_; }

  // Shows, raises and activates the main window. A window that was closed is
  // built afresh, so it lists the addresses anew and starts with the code
  // hidden; an open one is only brought to the front.
  void openWindow();
  // The same for a later start, with what it handed over. On Wayland the
  // window asks for the focus with the launcher's token (in
  // XDG_ACTIVATION_TOKEN just then, where Qt's Wayland shell takes it); on
  // X11 the launch is named on the window, the launch ended and the window
  // activated at the launch's time (app/shell/x11_launch.h). A window just
  // built asks once it is mapped, an open one at once.
  void openWindowFor(const Launch& launch);
  // For a start into the background: opens no window with a tray, where
  // the icon is there; without one, opens the window once an alert stands
  // or the start has a problem to tell, since nothing else would show it.
  void openWhenNeeded();
  // The window last built (possibly closed), or null before the first open.
  Dashboard* window() const { return window_.get(); }

  // The same for the data window, which refreshes after each stored batch
  // while it is shown; a closed one whose export still runs is shown again
  // instead, so that the export goes on, and refreshes once.
  void openDataWindow();
  DataWindow* dataWindow() const { return data_.get(); }
  CacheWarmer& cacheWarmer() { return *warmer_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void makeTray();
  void makeStatusNotifier();
  // Whether Qt's own tray icon is in use.
  bool qtTrayInUse() const;
  void makeAlerts(WallClock clock, const std::optional<std::filesystem::path>& lastAddressFile);
  void buildWindow();
  // Opens the window a notice of `slot` is about.
  void openFor(int slot);
  // Says a notice the service did not take as a balloon, if a tray is in use.
  void sayInTray(int slot, const QString& text, Urgency urgency);
  void redrawAlerts();
  // The data window's cache folder; empty without a home folder.
  std::filesystem::path cacheFolder();

  Executor& reads_;
  std::shared_ptr<std::atomic<int>> storing_;  // the receiver's count, until the warmer has it
  AddressSource addresses_;
  DataWindowOptions dataOptions_;
  std::optional<bool> trayOption_;
  std::shared_ptr<Notifier> notifier_;
  bool toldBackground_ = false;        // the first close without a tray was told
  int balloonSlot_ = kBackgroundSlot;  // what the last balloon was about
  std::unique_ptr<Model> model_;
  // Declared after the model, which all refer to, so they go first.
  std::unique_ptr<Dashboard> window_;
  std::unique_ptr<DataWindow> data_;
  std::unique_ptr<TrayMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<StatusNotifier> sni_;
  std::unique_ptr<Alerts> alerts_;
  std::unique_ptr<CacheWarmer> warmer_;  // gone first, in the destructor's body
};

}  // namespace dovra

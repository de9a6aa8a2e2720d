#pragma once

// The application: the one model, kept for the life of the process; the
// window showing a Dashboard, the data window, and the tray icon with its
// menu.
//
// Threading: main thread only, after the QApplication exists.

#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>
#include <optional>

#include "app/alerts/alerts.h"
#include "app/dashboard/dashboard.h"
#include "app/data/data_window.h"
#include "app/state/model.h"

class QAction;
class QSystemTrayIcon;

namespace dovra {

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
  // Nothing: use a tray icon when the desktop offers a system tray.
  std::optional<bool> tray;
  // Empty: alerts appear as the tray icon's messages, and not at all
  // without a tray.
  Notifier notify;
  WallClock clock = [] { return std::chrono::system_clock::now(); };
  // Where the local address of the last batch is remembered across runs.
  // Nothing: in the state folder when `paths` is nothing too (the product),
  // and not at all otherwise, so that a home of a test's own never reads
  // the user's.
  std::optional<std::filesystem::path> lastAddressFile;
  // The data window's own settings; an empty cache folder means
  // DayCache::defaultFolder().
  DataWindowOptions data;
};

class DovraApp : public QObject {
  Q_OBJECT

 public:
  // Builds the model (which starts the receiver) and the tray menu, and
  // shows the tray icon when there is a tray. Without one, closing the
  // window quits, since nothing could open it again. Opens no window. The
  // receiver runs on `executor`, which must outlive the app.
  explicit DovraApp(Executor& executor, AppOptions options = {});
  ~DovraApp() override;

  Model& model() { return *model_; }
  TrayMenu& menu() { return *menu_; }
  bool hasTray() const { return tray_ != nullptr; }
  Alerts& alerts() { return *alerts_; }

  // Shows, raises and activates the one window. A window that was closed is
  // built afresh, so it lists the addresses anew and starts with the code
  // hidden; an open one is only brought to the front.
  void openWindow();
  // For a start into the background: opens no window with a tray, where
  // the icon is there; without one, opens the window once an alert stands
  // or the start has a problem to tell, since nothing else would show it.
  void openWhenNeeded();
  // The window last built (possibly closed), or null before the first open.
  Dashboard* window() const { return window_.get(); }

  // The same for the data window, which refreshes after each stored batch;
  // a closed one whose export still runs is shown again instead, so that
  // the export goes on.
  void openDataWindow();
  DataWindow* dataWindow() const { return data_.get(); }

 private:
  void makeTray();
  void makeAlerts(Notifier notify, WallClock clock,
                  const std::optional<std::filesystem::path>& lastAddressFile);

  Executor& executor_;
  AddressSource addresses_;
  DataWindowOptions dataOptions_;
  std::unique_ptr<Model> model_;
  // Declared after the model, which all refer to, so they go first.
  std::unique_ptr<Dashboard> window_;
  std::unique_ptr<DataWindow> data_;
  std::unique_ptr<TrayMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<Alerts> alerts_;
};

}  // namespace dovra

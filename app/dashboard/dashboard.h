#pragma once

// The content of the application's main window, Tavrin: the receiver's
// status, the computer's private addresses, the pairing code on demand, the
// sample count and the time of the last sync, and the actions to reset the
// key, refresh the addresses, open the data window, open the data folder and
// quit. A line under the header lists the alerts that stand when nothing
// else says them.
//
// Threading: main thread only, like every widget.

#include <QImage>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/dashboard/addresses.h"

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;
class QUrl;

namespace dovra {

class Model;
class PairingCard;

// How the status line looks: the teal of a receiver that is well (starting,
// receiving, connected), or the failure colour for a status that says a
// start, the port, a write or the key's save failed.
enum class StatusTone { well, failed };
StatusTone statusTone(const QString& status);

// Opens a folder's URL in the desktop's file manager; false when none opened.
using FolderOpener = std::function<bool(const QUrl&)>;

// The view state a dashboard starts with; the application passes none.
struct DashboardState {
  std::optional<QStringList> ips;  // nothing: ask the address source
  QString selected;
  bool showing = false;  // the pairing code is revealed
  bool confirm = false;  // the reset alert is presented (once shown)
};

class Dashboard : public QWidget {
  Q_OBJECT

 public:
  // `model` must outlive the dashboard; the dashboard follows its texts.
  // `source` (callable) gives the address list at construction, unless
  // `state` brings one, and again on every press of "刷新".
  //
  // Each time the window appears (first shown, or shown after a close)
  // `selected` becomes the first address, and a pending `confirm` presents
  // the reset alert. The alert is window-modal but does not block; its
  // answer arrives later on the main thread. Closing the window, or the
  // application becoming inactive, hides the code.
  explicit Dashboard(Model& model, DashboardState state = {}, AddressSource source = addresses,
                     QWidget* parent = nullptr);

  const QStringList& ips() const { return ips_; }
  // The computer's addresses changed: lists `ips`, keeping the selected one
  // when it is still among them and else selecting the first; the pairing
  // code follows.
  void followAddresses(const QStringList& ips);
  const QString& selected() const { return selected_; }
  bool showing() const { return showing_; }
  bool confirm() const { return confirm_; }
  // The address the pairing code names: `selected` when it is listed, else
  // the first address, else the empty text.
  QString ip() const;
  // The QR image the card shows, or a null image while it shows none.
  const QImage& code() const { return code_; }

  // Lists `alerts` in the line under the header; an empty list hides it.
  void setAlerts(const QStringList& alerts);
  // Asked on each close: when it answers true the window is minimised
  // instead of closed (the code is hidden all the same).
  void setMinimiseOnClose(std::function<bool()> when) { minimiseOnClose_ = std::move(when); }
  // How "打开数据文件夹" opens the folder: QDesktopServices::openUrl unless
  // set. When it opens nothing, a line under the buttons says so and where
  // the folder is.
  void setFolderOpener(FolderOpener opener) { opener_ = std::move(opener); }

 Q_SIGNALS:
  // "查看数据…" and "退出" were pressed.
  void dataRequested();
  void quitRequested();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  QWidget* buildHeader();
  QWidget* buildAlertLine();
  QWidget* buildCard();
  QWidget* buildPanel();
  QWidget* buildAddressRow();
  QWidget* buildBottom();
  void observe();

  void redraw();
  void redrawAddressRow();
  void redrawCard();
  void setShowing(bool showing);
  void refreshAddresses();
  void select(int index);
  void presentAlert();
  void resetKey();
  void openDataFolder();

  Model& model_;
  AddressSource source_;
  QStringList ips_;
  QString selected_;
  bool showing_ = false;
  bool confirm_ = false;
  QImage code_;
  bool onScreen_ = false;    // shown and not closed since
  bool revealNext_ = false;  // a reset waits for its key to be in force
  std::function<bool()> minimiseOnClose_;
  FolderOpener opener_;

  // Children, owned by this widget through Qt's object tree.
  QLabel* status_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* folderProblem_ = nullptr;
  QLabel* alerts_ = nullptr;
  QLabel* problem_ = nullptr;
  PairingCard* card_ = nullptr;
  QLabel* address_ = nullptr;
  QLabel* pickerLabel_ = nullptr;
  QComboBox* picker_ = nullptr;
  QPushButton* reset_ = nullptr;
  QLabel* count_ = nullptr;
  QLabel* last_ = nullptr;
  QPointer<QMessageBox> alert_;
};

}  // namespace dovra

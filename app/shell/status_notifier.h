#pragma once

// Dovra's own tray item for a StatusNotifierItem host that comes after the
// start. Qt picks its tray path once per process, when the first tray icon
// is made: a watcher (org.kde.StatusNotifierWatcher) that appears later
// never gets Qt's item. StatusNotifier watches for that name and, when it
// appears and Qt's own tray is not in use, exports an
// org.kde.StatusNotifierItem at /StatusNotifierItem and registers it with
// the watcher under the connection's unique name. A watcher that goes away
// forgets the item; it is registered again when a watcher comes back.
// There is no com.canonical.dbusmenu menu: the item's Menu is
// "/NO_DBUSMENU", and its context menu is the tray menu shown by Dovra.
//
// Threading: main thread only.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QString>
#include <functional>
#include <memory>

class QDBusServiceWatcher;

namespace dovra {

// One icon image as the item's properties carry it: ARGB32, 4 bytes a pixel
// in network byte order (alpha first), rows top to bottom.
struct SniPixmap {
  int width = 0;
  int height = 0;
  QByteArray bytes;
};
using SniPixmaps = QList<SniPixmap>;

// The item's ToolTip property: icon name, icon images, title, text.
struct SniToolTip {
  QString iconName;
  SniPixmaps pixmaps;
  QString title;
  QString text;
};

// `image` as the item carries it (converted to unpremultiplied ARGB32 first).
SniPixmap sniPixmap(const QImage& image);
// `icon` drawn at the sizes hosts ask for most (16 to 64 pixels square).
SniPixmaps sniPixmaps(const QIcon& icon);

QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap);
QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip);

class StatusNotifier : public QObject {
  Q_OBJECT

 public:
  inline static const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
  inline static const QString kPath = QStringLiteral("/StatusNotifierItem");

  // Watches `bus` for the watcher's name; registers at once when it is there
  // already. `wanted` is asked each time a watcher appears: false (Qt's own
  // tray is in use) leaves the item unregistered. Registering can fail (the
  // path is taken, the watcher refuses): registered() then stays false.
  StatusNotifier(QDBusConnection bus, std::function<bool()> wanted, QIcon icon,
                 QIcon attentionIcon);
  ~StatusNotifier() override;

  // Whether a watcher took the item and is still there.
  bool registered() const { return registered_; }
  // Status "NeedsAttention" while true, else "Active" (NewStatus on change).
  void setAttention(bool attention);
  bool attention() const { return attention_; }
  // The tooltip's text (NewToolTip on change); its title is the app's name.
  void setToolTip(const QString& text);
  const QString& toolTip() const { return toolTip_; }
  // What the item's properties read.
  const SniPixmaps& iconPixmaps() const { return icon_; }
  const SniPixmaps& attentionPixmaps() const { return attentionIcon_; }

 Q_SIGNALS:
  void registeredChanged();
  // Activate or SecondaryActivate: the host's click on the item.
  void activated();
  // ContextMenu at the screen point the host names.
  void menuRequested(QPoint at);

 private:
  void watcherCame();
  void watcherWent();

  QDBusConnection bus_;
  std::function<bool()> wanted_;
  SniPixmaps icon_;
  SniPixmaps attentionIcon_;
  QString toolTip_;
  bool attention_ = false;
  bool exported_ = false;    // the object is on the bus
  bool registered_ = false;  // a watcher answered the registration
  QObject* item_;            // the exported object; owns the adaptor
  std::unique_ptr<QDBusServiceWatcher> watcher_;
};

}  // namespace dovra

Q_DECLARE_METATYPE(dovra::SniPixmap)
Q_DECLARE_METATYPE(dovra::SniToolTip)

/*
 * Offers a tray item on D-Bus and keeps it registered with whichever watcher service is present.
 * The owner converts its icons to pixel data once and exports a plain child object, whose adaptor
 * answers property reads from the owner and turns the host's calls into the owner's signals. When
 * a watcher appears the object is exported and announced, and only a successful reply marks it
 * registered. When the watcher goes, the mark is cleared so that the next one is asked again.
 */
#include "app/shell/status_notifier.h"

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <array>

#include "app/state/texts.h"

namespace dovra {
namespace {

const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString kWatcherPath = QStringLiteral("/StatusNotifierWatcher");

}  // namespace

// The item's interface as the bus sees it; its properties read the
// StatusNotifier that owns it.
class StatusNotifierAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierItem")
  Q_PROPERTY(QString Category READ category)
  Q_PROPERTY(QString Id READ id)
  Q_PROPERTY(QString Title READ title)
  Q_PROPERTY(QString Status READ status)
  Q_PROPERTY(int WindowId READ windowId)
  Q_PROPERTY(QString IconName READ noName)
  Q_PROPERTY(dovra::SniPixmaps IconPixmap READ iconPixmap)
  Q_PROPERTY(QString OverlayIconName READ noName)
  Q_PROPERTY(dovra::SniPixmaps OverlayIconPixmap READ noPixmaps)
  Q_PROPERTY(QString AttentionIconName READ noName)
  Q_PROPERTY(dovra::SniPixmaps AttentionIconPixmap READ attentionIconPixmap)
  Q_PROPERTY(QString AttentionMovieName READ noName)
  Q_PROPERTY(dovra::SniToolTip ToolTip READ toolTip)
  Q_PROPERTY(bool ItemIsMenu READ itemIsMenu)
  Q_PROPERTY(QDBusObjectPath Menu READ menu)

 public:
  StatusNotifierAdaptor(QObject* item, StatusNotifier& owner)
      : QDBusAbstractAdaptor(item), owner_(owner) {}

  QString category() const { return QStringLiteral("Communications"); }
  QString id() const { return QStringLiteral("dovra"); }
  QString title() const { return QString::fromUtf8(kAppName); }
  QString status() const {
    return owner_.attention() ? QStringLiteral("NeedsAttention") : QStringLiteral("Active");
  }
  int windowId() const { return 0; }
  // Without a name the host draws the images, which carry the attention
  // variant too; a themed name would hide it.
  QString noName() const { return QString(); }
  SniPixmaps noPixmaps() const { return {}; }
  SniPixmaps iconPixmap() const { return owner_.iconPixmaps(); }
  SniPixmaps attentionIconPixmap() const { return owner_.attentionPixmaps(); }
  // Icon name, images, title, text, in the order the structure is streamed; the first two stay
  // empty.
  SniToolTip toolTip() const { return {QString(), {}, title(), owner_.toolTip()}; }
  bool itemIsMenu() const { return false; }
  QDBusObjectPath menu() const { return QDBusObjectPath(QStringLiteral("/NO_DBUSMENU")); }

 public Q_SLOTS:
  void Activate(int, int) { Q_EMIT owner_.activated(); }
  void SecondaryActivate(int, int) { Q_EMIT owner_.activated(); }
  void ContextMenu(int x, int y) { Q_EMIT owner_.menuRequested(QPoint(x, y)); }
  // Does nothing, but being there it spares the host an unknown-method error.
  void Scroll(int, const QString&) {}

 Q_SIGNALS:
  void NewTitle();
  void NewIcon();
  void NewAttentionIcon();
  void NewOverlayIcon();
  void NewToolTip();
  void NewStatus(const QString& status);

 private:
  // The adaptor hangs below item_, itself a child of this owner, so Qt deletes it along with the
  // owner.
  StatusNotifier& owner_;
};

// Writes each pixel as alpha, red, green, blue, whatever the machine's byte order: 0x80102030
// becomes 80 10 20 30, where a plain copy on a little-endian machine would give 30 20 10 80.
SniPixmap sniPixmap(const QImage& image) {
  const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
  SniPixmap out{argb.width(), argb.height(), QByteArray()};
  // Four bytes a pixel with no row padding, so 22 by 22 takes 1936. Widening the first factor
  // keeps the product out of int.
  out.bytes.resize(static_cast<qsizetype>(argb.width()) * argb.height() * 4);
  char* to = out.bytes.data();
  for (int y = 0; y < argb.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
    for (int x = 0; x < argb.width(); ++x) {
      const QRgb pixel = row[x];
      *to++ = static_cast<char>(qAlpha(pixel));
      *to++ = static_cast<char>(qRed(pixel));
      *to++ = static_cast<char>(qGreen(pixel));
      *to++ = static_cast<char>(qBlue(pixel));
    }
  }
  return out;
}

SniPixmaps sniPixmaps(const QIcon& icon) {
  SniPixmaps out;
  for (int side : std::array{16, 22, 24, 32, 48, 64}) {
    // The ratio of 1.0 keeps a side of 22 at 22 real pixels on a scaled screen too. An icon with
    // nothing to draw gives null images, and so an empty list.
    const QImage image = icon.pixmap(QSize(side, side), 1.0).toImage();
    if (!image.isNull()) out.append(sniPixmap(image));
  }
  return out;
}

// The order of the fields is the wire format, so the reading operator below must change together
// with this one.
QDBusArgument& operator<<(QDBusArgument& argument, const SniPixmap& pixmap) {
  argument.beginStructure();
  argument << pixmap.width << pixmap.height << pixmap.bytes;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniPixmap& pixmap) {
  argument.beginStructure();
  argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
  argument.endStructure();
  return argument;
}

QDBusArgument& operator<<(QDBusArgument& argument, const SniToolTip& tip) {
  argument.beginStructure();
  argument << tip.iconName << tip.pixmaps << tip.title << tip.text;
  argument.endStructure();
  return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, SniToolTip& tip) {
  argument.beginStructure();
  argument >> tip.iconName >> tip.pixmaps >> tip.title >> tip.text;
  argument.endStructure();
  return argument;
}

StatusNotifier::StatusNotifier(QDBusConnection bus, std::function<bool()> wanted, QIcon icon,
                               QIcon attentionIcon)
    : bus_(std::move(bus)),
      wanted_(std::move(wanted)),
      icon_(sniPixmaps(icon)),
      attentionIcon_(sniPixmaps(attentionIcon)),
      item_(new QObject(this)) {
  // The bus types must be known before a property of theirs is sent. The element goes before its
  // list and both before the tool tip, whose signature is built from theirs.
  qDBusRegisterMetaType<SniPixmap>();
  qDBusRegisterMetaType<SniPixmaps>();
  qDBusRegisterMetaType<SniToolTip>();
  // Made even without a bus connection, because setAttention() and setToolTip() look it up and use
  // it without a null check.
  new StatusNotifierAdaptor(item_, *this);
  if (!bus_.isConnected()) return;
  watcher_ = std::make_unique<QDBusServiceWatcher>(
      kWatcher, bus_,
      QDBusServiceWatcher::WatchForRegistration | QDBusServiceWatcher::WatchForUnregistration);
  connect(watcher_.get(), &QDBusServiceWatcher::serviceRegistered, this,
          &StatusNotifier::watcherCame);
  connect(watcher_.get(), &QDBusServiceWatcher::serviceUnregistered, this,
          &StatusNotifier::watcherWent);
  // The signals tell only of later changes, so a watcher already running has to be looked up.
  // Connecting first means one that arrives in between is not missed.
  if (bus_.interface() && bus_.interface()->isServiceRegistered(kWatcher)) watcherCame();
}

StatusNotifier::~StatusNotifier() {
  // Frees the path while the members still exist; item_ itself goes later, in the QObject base,
  // and its adaptor reads this object.
  if (exported_) bus_.unregisterObject(kPath);
}

void StatusNotifier::setAttention(bool attention) {
  if (attention == attention_) return;
  attention_ = attention;
  auto* adaptor = item_->findChild<StatusNotifierAdaptor*>();
  // status() reads the attention back through the owner, so the new value has to be stored before
  // this.
  Q_EMIT adaptor->NewStatus(adaptor->status());
}

void StatusNotifier::setToolTip(const QString& text) {
  if (text == toolTip_) return;
  toolTip_ = text;
  // The signal carries no text: a host reads the property again, which must already hold the new
  // one.
  Q_EMIT item_->findChild<StatusNotifierAdaptor*>()->NewToolTip();
}

void StatusNotifier::watcherCame() {
  // registered_ turns true only with the reply, so two quick calls may both send a registration;
  // the reply handler lets just the first count. When the item is not wanted, the question is put
  // again at the next watcher's arrival.
  if (registered_ || !wanted_()) return;
  // The export outlives a watcher, so a later one gets the same object; a failed export is tried
  // again when the next watcher comes.
  if (!exported_) exported_ = bus_.registerObject(kPath, item_, QDBusConnection::ExportAdaptors);
  if (!exported_) return;
  QDBusMessage call = QDBusMessage::createMethodCall(kWatcher, kWatcherPath, kWatcher,
                                                     QStringLiteral("RegisterStatusNotifierItem"));
  // The connection's unique name, such as :1.42, identifies the item, so no bus name needs to be
  // claimed.
  call << bus_.baseService();
  // Asynchronous, so a slow watcher does not block this thread. As a child of this object, the
  // pending call goes with it and its handler cannot run afterwards.
  auto* pending = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
  connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* done) {
    done->deleteLater();
    // A watcher that went meanwhile, or refused, has not got the item.
    if (done->isError() || registered_ || !bus_.interface()->isServiceRegistered(kWatcher)) return;
    registered_ = true;
    Q_EMIT registeredChanged();
  });
}

void StatusNotifier::watcherWent() {
  // A watcher that goes before its registration succeeded changes nothing, so no signal is sent.
  if (!registered_) return;
  registered_ = false;
  Q_EMIT registeredChanged();
}

}  // namespace dovra

#include "status_notifier.moc"

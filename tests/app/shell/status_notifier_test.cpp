/*
 * Tests the tray item from its image bytes up to its traffic on D-Bus. The image tests convert
 * pictures and compare the bytes. The others start a private dbus-daemon and open two connections
 * to it, one for the item and one playing the desktop with a fake watcher, so registration,
 * property reads and signals cross a real bus. Both ends live on the test's thread, so nothing is
 * answered unless the event loop runs. The Q_OBJECT classes defined here are why the moc output is
 * included at the end.
 */
#include "app/shell/status_notifier.h"

#include <gtest/gtest.h>

#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <array>
#include <memory>

#include "tests/app/qt_wait.h"

// Outside any namespace, as Qt's resource macro requires.
static void loadIcons() { Q_INIT_RESOURCE(icons); }

namespace dovra {
namespace {

// ---- the images as the item carries them

struct PixmapCase {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  QImage::Format format;
  int width, height;
  QColor top, rest;  // the first row, and the others
  // Alpha, red, green, blue for one pixel: opaque blue is ff 00 00 ff.
  std::array<unsigned char, 4> topBytes, restBytes;
};

// In the premultiplied case half-transparent red is stored with red scaled down to 80; dividing by
// the alpha must bring back ff. The last case is one row high, so its restBytes are never
// compared.
const PixmapCase kPixmapCases[] = {
    {"opaque_blue_over_red",
     QImage::Format_ARGB32,
     3,
     2,
     QColor(0, 0, 255),
     QColor(255, 0, 0),
     {0xff, 0x00, 0x00, 0xff},
     {0xff, 0xff, 0x00, 0x00}},
    {"translucent_keeps_its_colour",
     QImage::Format_ARGB32,
     2,
     3,
     QColor(0x11, 0x22, 0x33, 0x80),
     QColor(0, 0, 0, 0),
     {0x80, 0x11, 0x22, 0x33},
     {0, 0, 0, 0}},
    {"premultiplied_is_undone",
     QImage::Format_ARGB32_Premultiplied,
     1,
     2,
     QColor(0xff, 0x00, 0x00, 0x80),
     QColor(0x00, 0xff, 0x00, 0xff),
     {0x80, 0xff, 0x00, 0x00},
     {0xff, 0x00, 0xff, 0x00}},
    {"no_alpha_is_opaque",
     QImage::Format_RGB32,
     4,
     1,
     QColor(0x01, 0x02, 0x03),
     QColor(0x01, 0x02, 0x03),
     {0xff, 0x01, 0x02, 0x03},
     {0xff, 0x01, 0x02, 0x03}},
};

class SniPixmapTest : public ::testing::TestWithParam<PixmapCase> {};

TEST_P(SniPixmapTest, IsArgbInNetworkOrderRowByRow) {
  const PixmapCase& c = GetParam();
  QImage image(c.width, c.height, c.format);
  image.fill(c.rest);
  {
    QPainter painter(&image);
    // Source replaces pixels instead of blending them. With the default mode, the half-transparent
    // red over opaque green would become an opaque mixture and the expected alpha of 80 would be
    // lost.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(0, 0, c.width, 1, c.top);
  }
  const SniPixmap pixmap = sniPixmap(image);
  EXPECT_EQ(pixmap.width, c.width);
  EXPECT_EQ(pixmap.height, c.height);
  // Fatal, because the loop below indexes the bytes. The size also rules out padding at the end of
  // a row.
  ASSERT_EQ(pixmap.bytes.size(), c.width * c.height * 4);
  for (int y = 0; y < c.height; ++y) {
    for (int x = 0; x < c.width; ++x) {
      const auto& want = y == 0 ? c.topBytes : c.restBytes;
      for (int i = 0; i < 4; ++i) {
        // With a width of 3, byte 2 of pixel 1,1 is at (3 + 1) * 4 + 2 = 18. The cast matters
        // where char is signed: ff would otherwise compare as -1.
        EXPECT_EQ(static_cast<unsigned char>(pixmap.bytes[((y * c.width) + x) * 4 + i]), want[i])
            << "pixel " << x << "," << y << " byte " << i;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SniPixmapTest, ::testing::ValuesIn(kPixmapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SniPixmaps, DrawTheTrayIconAtEachSize) {
  // Icons compiled into a static library are not registered by themselves; without this call the
  // path below could then name nothing.
  loadIcons();
  const SniPixmaps pixmaps = sniPixmaps(QIcon(QStringLiteral(":/icons/tray.svg")));
  ASSERT_EQ(pixmaps.size(), 6);
  int opaque = 0;
  for (const SniPixmap& each : pixmaps) {
    EXPECT_EQ(each.width, each.height);
    EXPECT_EQ(each.bytes.size(), each.width * each.height * 4);
    // Stepping by 4 lands on the alpha byte of each pixel, so this counts the fully opaque ones.
    // Correct sizes alone would not show that anything was drawn.
    for (qsizetype i = 0; i < each.bytes.size(); i += 4) opaque += each.bytes[i] == '\xff';
  }
  EXPECT_EQ(pixmaps.front().width, 16);
  EXPECT_EQ(pixmaps.back().width, 64);
  EXPECT_GT(opaque, 0) << "the icon drew nothing";
}

// ---- registration, on a private session bus

// A watcher that records the items registered with it; a host is always
// there.
class FakeWatcher : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
  Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
  Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

 public:
  // The adaptor is a child of the object it serves, which deletes it.
  explicit FakeWatcher(QObject* parent) : QDBusAbstractAdaptor(parent) {}
  bool hostRegistered() const { return true; }
  QStringList items() const { return items_; }
  QStringList senders;

 public Q_SLOTS:
  // Qt fills in the trailing message itself; it is not an argument of the D-Bus method. Its
  // service() is the caller's unique name, which lets a test compare who called with what was
  // registered.
  void RegisterStatusNotifierItem(const QString& service, const QDBusMessage& message) {
    items_ << service;
    senders << message.service();
  }

 private:
  QStringList items_;
};

class StatusNotifierBus : public ::testing::Test {
 protected:
  // A skip or a failed assertion returns early and leaves the connections null.
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    if (daemon.isEmpty()) GTEST_SKIP() << "no dbus-daemon: the registration is not tried";
    // With --nofork the daemon stays the direct child, so killing the process ends it. The printed
    // address doubles as the sign that it is ready.
    daemon_.start(daemon, {"--session", "--nofork", "--print-address"});
    ASSERT_TRUE(daemon_.waitForReadyRead(5000)) << "dbus-daemon printed no address";
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Qt keeps connections by name and hands back the existing one for a name in use, so each test
    // takes fresh names: sni-test-1 and sni-test-1-host, then sni-test-2 and so on.
    static int serial = 0;
    const QString name = QStringLiteral("sni-test-%1").arg(++serial);
    app_ = std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address, name));
    host_ = std::make_unique<QDBusConnection>(
        QDBusConnection::connectToBus(address, name + QStringLiteral("-host")));
    ASSERT_TRUE(app_->isConnected() && host_->isConnected());
  }

  // Also runs after SetUp has skipped or failed, hence the null checks.
  void TearDown() override {
    watcher_.reset();
    if (app_) QDBusConnection::disconnectFromBus(app_->name());
    if (host_) QDBusConnection::disconnectFromBus(host_->name());
    daemon_.kill();
    daemon_.waitForFinished();
  }

  // Puts a watcher on the bus, or takes it away.
  void watcherComes() {
    watcher_ = std::make_unique<QObject>();
    fake_ = new FakeWatcher(watcher_.get());
    // The object goes on the bus before the name does: an item that reacts to the name can call
    // the watcher at once. watcherGoes undoes this in reverse.
    ASSERT_TRUE(host_->registerObject(QStringLiteral("/StatusNotifierWatcher"), watcher_.get(),
                                      QDBusConnection::ExportAdaptors));
    ASSERT_TRUE(host_->registerService(StatusNotifier::kWatcher));
  }
  void watcherGoes() {
    host_->unregisterService(StatusNotifier::kWatcher);
    host_->unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
    watcher_.reset();
    // The adaptor was deleted along with its parent, so the pointer would dangle.
    fake_ = nullptr;
  }

  // The item may call `wanted` as long as it lives, so whatever that refers to must be declared
  // before the item in the test.
  std::unique_ptr<StatusNotifier> notifier(std::function<bool()> wanted) {
    QImage image(4, 4, QImage::Format_ARGB32);
    image.fill(Qt::red);
    const QIcon icon(QPixmap::fromImage(image));
    return std::make_unique<StatusNotifier>(*app_, std::move(wanted), icon, icon);
  }

  // The item's property `name`, read by the host over the bus.
  QVariant property(const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        app_->baseService(), StatusNotifier::kPath,
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.kde.StatusNotifierItem") << name;
    // The item answers from this same thread, so a blocking call would wait for a reply that
    // cannot be sent. A timeout or an error gives an invalid QVariant.
    QDBusPendingCall call = host_->asyncCall(get);
    if (!test::processUntil([&] { return call.isFinished(); }) || call.isError()) return {};
    // Get wraps the value in a D-Bus variant, which has to be taken off first.
    return call.reply().arguments().value(0).value<QDBusVariant>().variant();
  }

  QProcess daemon_;
  std::unique_ptr<QDBusConnection> app_, host_;
  std::unique_ptr<QObject> watcher_;
  FakeWatcher* fake_ = nullptr;
};

struct RegisterCase {
  const char* name;
  bool watcherFirst;  // the watcher is there before the item is made
  bool qtTrayInUse;
};

class StatusNotifierRegisters : public StatusNotifierBus,
                                public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(StatusNotifierRegisters, WhenTheWatcherComesUnlessQtsTrayIsInUse) {
  const RegisterCase& c = GetParam();
  if (c.watcherFirst) watcherComes();
  int asked = 0;
  auto item = notifier([&] {
    ++asked;
    return !c.qtTrayInUse;
  });
  if (!c.watcherFirst) {
    // The event loop has not run yet, so this covers what the constructor does by itself.
    EXPECT_EQ(asked, 0) << "asked with no watcher there";
    watcherComes();
  }
  ASSERT_TRUE(test::processUntil([&] { return asked > 0; })) << "the watcher was not seen";
  if (c.qtTrayInUse) {
    // Leaves time for a registration that must not come; the condition is never true, so the wait
    // lasts the full 300 ms.
    test::processUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(fake_->items().isEmpty());
    EXPECT_FALSE(item->registered());
    return;
  }
  ASSERT_TRUE(test::processUntil([&] { return item->registered(); }));
  // The item registers under its connection's unique name, and the call comes from that same
  // connection.
  EXPECT_EQ(fake_->items(), QStringList{app_->baseService()});
  EXPECT_EQ(fake_->senders, QStringList{app_->baseService()});
  EXPECT_EQ(property(QStringLiteral("Id")).toString(), QStringLiteral("dovra"));
  EXPECT_EQ(property(QStringLiteral("Category")).toString(), QStringLiteral("Communications"));
  EXPECT_EQ(property(QStringLiteral("ItemIsMenu")), QVariant(false));

  // Forgotten with the watcher, registered again with the next one.
  watcherGoes();
  ASSERT_TRUE(test::processUntil([&] { return !item->registered(); }));
  watcherComes();
  ASSERT_TRUE(test::processUntil([&] { return item->registered(); }));
  // watcherComes made a new watcher with an empty list, so this entry can only come from a second
  // registration.
  EXPECT_EQ(fake_->items(), QStringList{app_->baseService()});
}

const RegisterCase kRegisterCases[] = {
    {"watcher_comes_later", false, false},
    {"watcher_there_at_start", true, false},
    {"qt_tray_in_use_when_it_comes", false, true},
    {"qt_tray_in_use_at_start", true, true},
};

INSTANTIATE_TEST_SUITE_P(Cases, StatusNotifierRegisters, ::testing::ValuesIn(kRegisterCases),
                         [](const auto& info) { return std::string(info.param.name); });

// What the host hears of the item's status.
class StatusListener : public QObject {
  Q_OBJECT

 public:
  QStringList said;

 public Q_SLOTS:
  void newStatus(const QString& status) { said << status; }
};

TEST_F(StatusNotifierBus, StatusAndToolTipFollowAndAreSignalled) {
  watcherComes();
  auto item = notifier([] { return true; });
  ASSERT_TRUE(test::processUntil([&] { return item->registered(); }));
  StatusListener listener;
  // Subscribed before the first setAttention, so that no change is missed.
  ASSERT_TRUE(host_->connect(app_->baseService(), StatusNotifier::kPath,
                             QStringLiteral("org.kde.StatusNotifierItem"),
                             QStringLiteral("NewStatus"), &listener, SLOT(newStatus(QString))));
  EXPECT_EQ(property(QStringLiteral("Status")).toString(), QStringLiteral("Active"));
  // The second true repeats the state and must not be signalled: four calls, three changes.
  for (bool attention : {true, true, false, true}) {
    item->setAttention(attention);
    EXPECT_EQ(property(QStringLiteral("Status")).toString(),
              attention ? QStringLiteral("NeedsAttention") : QStringLiteral("Active"));
  }
  // Once per change, not per call.
  const QStringList changes{"NeedsAttention", "Active", "NeedsAttention"};
  // Waits only until enough signals are in; the comparison after it catches a repeated one, which
  // would shift the order.
  EXPECT_TRUE(test::processUntil([&] { return listener.said.size() >= changes.size(); }));
  EXPECT_EQ(listener.said, changes);

  item->setToolTip(QStringLiteral("Tavrin · 正在接收"));
  // Structures arrive as undecoded D-Bus arguments, and qdbus_cast turns them into the type.
  const auto tip = qdbus_cast<SniToolTip>(property(QStringLiteral("ToolTip")));
  EXPECT_EQ(tip.title, QStringLiteral("Tavrin"));
  EXPECT_EQ(tip.text, QStringLiteral("Tavrin · 正在接收"));
  const auto icon = qdbus_cast<SniPixmaps>(property(QStringLiteral("AttentionIconPixmap")));
  ASSERT_FALSE(icon.isEmpty());
  // The fixture's icon is plain red, so the first pixel is ff ff 00 00. The explicit length keeps
  // the zero bytes, which would otherwise end the string.
  EXPECT_EQ(icon.front().bytes.left(4), QByteArray("\xff\xff\x00\x00", 4));
}

}  // namespace
}  // namespace dovra

#include "status_notifier_test.moc"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <string>
#include <vector>

#include "app/dashboard/dashboard.h"
#include "app/state/model.h"
#include "app/state/texts.h"
#include "app/widgets/style.h"
#include "paths/layout.h"
#include "tests/app/find_widget.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/app/qt_wait.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

// How the window lays out and colours what it shows, on a running model.
class DashboardLookTest : public ::testing::Test {
 protected:
  DashboardLookTest() {
    model = test::runningModel(home.path());
    EXPECT_NE(model->receiver(), nullptr);
  }

  std::unique_ptr<Dashboard> open(std::vector<std::string> network, bool showing) {
    DashboardState state;
    state.showing = showing;
    auto dashboard = std::make_unique<Dashboard>(*model, state, [network] { return network; });
    dashboard->show();
    QCoreApplication::processEvents();
    return dashboard;
  }

  template <class T = QWidget>
  static T& find(Dashboard& dashboard, const char* name) {
    return test::findWidget<T>(dashboard, name);
  }

  // Where `widget` lies in the window's coordinates.
  static QRect inWindow(Dashboard& dashboard, const QWidget& widget) {
    return QRect(widget.mapTo(&dashboard, QPoint(0, 0)), widget.size());
  }

  test::TempDir home;
  std::unique_ptr<Model> model;
};

// The fixed frames at their sizes, inside the window's padding of 28, with
// the rows 24 apart and the card 30 left of the panel; whatever the panel
// holds stays whole inside its 280, even a picker of the longest addresses.
TEST_F(DashboardLookTest, TheFixedFramesKeepTheirSizesAndDoNotOverlap) {
  const struct {
    const char* name;
    std::vector<std::string> network;
    bool showing;
  } cases[] = {
      {"no address", {}, true},
      {"code hidden", {"192.168.1.20"}, false},
      {"code shown", {"192.168.1.20"}, true},
      {"picker", {"192.168.100.200", "172.31.255.254"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto dashboard = open(c.network, c.showing);
    const QRect icon = inWindow(*dashboard, find(*dashboard, "icon"));
    const QRect header = inWindow(*dashboard, find(*dashboard, "header"));
    const QRect card = inWindow(*dashboard, find(*dashboard, "card"));
    const QRect panel = inWindow(*dashboard, find(*dashboard, "panel"));
    const QRect bottom = inWindow(*dashboard, find(*dashboard, "bottom"));
    EXPECT_EQ(icon.size(), QSize(48, 48));
    EXPECT_EQ(card.size(), QSize(250, 275));
    EXPECT_EQ(panel.width(), 280);

    const QRect inside = dashboard->rect().marginsRemoved(QMargins(28, 28, 28, 28));
    for (const QRect& frame : {header, card, panel, bottom}) EXPECT_TRUE(inside.contains(frame));
    EXPECT_TRUE(header.contains(icon));
    EXPECT_EQ(header.top(), 28);
    EXPECT_EQ(bottom.bottom(), dashboard->height() - 1 - 28);
    EXPECT_EQ(card.left(), 28);
    EXPECT_EQ(panel.left() - card.right() - 1, 30);
    EXPECT_EQ(std::min(card.top(), panel.top()) - header.bottom() - 1, 24);
    EXPECT_EQ(bottom.top() - std::max(card.bottom(), panel.bottom()) - 1, 24);

    for (QWidget* widget : find(*dashboard, "panel").findChildren<QWidget*>()) {
      if (!widget->isVisible() || widget->isWindow()) continue;
      const std::string name =
          std::string(widget->metaObject()->className()) + " " + widget->objectName().toStdString();
      EXPECT_TRUE(panel.contains(inWindow(*dashboard, *widget))) << name;
      // A layout squeezes what does not fit instead of letting it out.
      EXPECT_GE(widget->width(), widget->minimumSizeHint().width()) << name;
    }
  }
}

// The bottom row: "查看数据…", "打开数据文件夹" and "退出" side by side at the
// right, in that order, centred on one line, all inside the padding.
// The alert line sits between the header and the main row, 24 from each,
// as wide as the rows, and the window keeps its width; hidden, it takes no
// room at all.
TEST_F(DashboardLookTest, TheBottomRowAndTheAlertLineKeepTheRestInPlace) {
  auto dashboard = open({"192.168.1.20"}, false);
  const QSize plain = dashboard->size();
  const QRect data = inWindow(*dashboard, find(*dashboard, "openData"));
  const QRect folder = inWindow(*dashboard, find(*dashboard, "openFolder"));
  const QRect quit = inWindow(*dashboard, find(*dashboard, "quit"));
  EXPECT_LT(data.right(), folder.left());
  EXPECT_LT(folder.right(), quit.left());
  EXPECT_EQ(data.center().y(), folder.center().y());
  EXPECT_EQ(quit.center().y(), folder.center().y());
  EXPECT_EQ(quit.right(), dashboard->width() - 1 - 28);
  const QRect card = inWindow(*dashboard, find(*dashboard, "card"));

  dashboard->setAlerts(
      {QString::fromUtf8(kQuietAlert) + QStringLiteral("上次收到：2024/05/05 22:03"),
       QStringLiteral("数据写入失败：磁盘已满。")});
  QCoreApplication::processEvents();
  const QRect header = inWindow(*dashboard, find(*dashboard, "header"));
  const QRect line = inWindow(*dashboard, find(*dashboard, "alerts"));
  const QRect moved = inWindow(*dashboard, find(*dashboard, "card"));
  EXPECT_EQ(dashboard->width(), plain.width());
  EXPECT_EQ(line.top() - header.bottom() - 1, 24);
  EXPECT_EQ(moved.top() - line.bottom() - 1, 24);
  EXPECT_EQ(line.left(), 28);
  EXPECT_EQ(line.right(), dashboard->width() - 1 - 28);
  const auto& label = find<QLabel>(*dashboard, "alerts");
  EXPECT_GE(line.height(), label.heightForWidth(line.width())) << "the line cuts its texts";

  dashboard->setAlerts({});
  QCoreApplication::processEvents();
  EXPECT_EQ(dashboard->size(), plain);
  EXPECT_EQ(inWindow(*dashboard, find(*dashboard, "card")), card);
}

// The picker's list is a window of its own; its chosen row is drawn in the
// window's teal, not in the platform's highlight colour.
TEST_F(DashboardLookTest, ThePickersListHighlightsInTeal) {
  auto dashboard = open({"192.168.1.20", "10.0.0.5"}, false);
  auto& picker = find<QComboBox>(*dashboard, "picker");
  const QColor platform = QApplication::palette().color(QPalette::Highlight);
  ASSERT_NE(platform, style::teal()) << "the test cannot tell the two apart";
  picker.showPopup();
  QAbstractItemView& list = *picker.view();
  ASSERT_TRUE(test::processUntil([&] { return list.isVisible(); }));
  const QImage row = list.viewport()->grab(list.visualRect(list.currentIndex())).toImage();
  int teal = 0, blue = 0;
  for (int y = 0; y < row.height(); ++y) {
    for (int x = 0; x < row.width(); ++x) {
      const QColor pixel = row.pixelColor(x, y);
      teal += pixel == style::teal();
      blue += pixel == platform;
    }
  }
  picker.hidePopup();
  EXPECT_GT(teal, 0);
  EXPECT_EQ(blue, 0) << "pixels in the platform's highlight colour";
}

}  // namespace
}  // namespace dovra

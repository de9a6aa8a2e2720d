#include "app/dashboard/pairing_card.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace dovra {
namespace {

// What the card is given, and the face it should show.
struct Given {
  bool hasAddress;
  bool withCode;
  const char* face;
};

// A card styled as the dashboard styles it, on screen.
class PairingCardTest : public ::testing::Test {
 protected:
  PairingCardTest() {
    style::styleWindow(card);
    card.show();
  }

  template <class T = QWidget>
  T& child(const char* name) {
    auto* widget = card.findChild<T*>(QLatin1String(name));
    if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + name);
    return *widget;
  }

  // Where `widget` lies in the card's coordinates.
  QRect inCard(const QWidget& widget) {
    return QRect(widget.mapTo(&card, QPoint(0, 0)), widget.size());
  }

  // Which of the three faces is on screen.
  std::string face() {
    for (const char* name : {"noAddress", "code", "hidden"}) {
      if (child(name).isVisible()) return name;
    }
    return "none";
  }

  PairingCard card;
  const QImage code = [] {
    QImage image(246, 246, QImage::Format_Grayscale8);
    image.fill(Qt::black);
    return image;
  }();
};

TEST_F(PairingCardTest, ShowsOneFaceAndTheHintComesFirst) {
  // In this order, so that each face follows each other one.
  const Given steps[] = {{true, true, "code"},    {false, true, "noAddress"},
                         {true, false, "hidden"}, {false, false, "noAddress"},
                         {true, true, "code"},    {true, false, "hidden"},
                         {true, true, "code"}};
  for (const Given& step : steps) {
    SCOPED_TRACE(std::string(step.hasAddress ? "address" : "no address") +
                 (step.withCode ? ", code" : ", no code"));
    card.display(step.hasAddress, step.withCode ? code : QImage());
    EXPECT_EQ(face(), step.face);
  }
}

TEST_F(PairingCardTest, TheButtonsOnlyAsk) {
  QSignalSpy shows(&card, &PairingCard::showRequested);
  QSignalSpy hides(&card, &PairingCard::hideRequested);
  card.display(true, QImage());
  child<QPushButton>("showCode").click();
  EXPECT_EQ(shows.count(), 1);
  EXPECT_EQ(face(), "hidden") << "the owner decides whether the code shows";

  card.display(true, code);
  child<QPushButton>("hideCode").click();
  EXPECT_EQ(hides.count(), 1);
  EXPECT_EQ(face(), "code");

  card.display(true, QImage());
  card.setShowEnabled(false);
  auto& show = child<QPushButton>("showCode");
  EXPECT_FALSE(show.isEnabled());
  show.click();
  EXPECT_EQ(shows.count(), 1);
  card.setShowEnabled(true);
  EXPECT_TRUE(show.isEnabled());
}

// The card's faces at the sizes the window gives them: every widget inside
// the card, a column spacing of exactly 14, the column centred in the card.
TEST_F(PairingCardTest, EveryFaceFitsTheCard) {
  EXPECT_EQ(card.size(), QSize(250, 275));
  const struct {
    Given given;
    std::vector<const char*> column;  // the face's widgets, top to bottom
  } faces[] = {
      {{false, false, "noAddress"}, {"hint"}},
      {{true, true, "code"}, {"qr", "hideCode"}},
      {{true, false, "hidden"}, {"pictogram", "showCode"}},
  };
  for (const auto& f : faces) {
    SCOPED_TRACE(f.given.face);
    card.display(f.given.hasAddress, f.given.withCode ? code : QImage());
    QCoreApplication::processEvents();
    for (QWidget* widget : child(f.given.face).findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      EXPECT_TRUE(card.rect().contains(inCard(*widget))) << widget->objectName().toStdString();
    }
    const QRect top = inCard(child(f.column.front()));
    const QRect bottom = inCard(child(f.column.back()));
    for (std::size_t i = 1; i < f.column.size(); ++i) {
      SCOPED_TRACE(f.column[i]);
      EXPECT_EQ(inCard(child(f.column[i])).top() - inCard(child(f.column[i - 1])).bottom() - 1, 14);
    }
    for (const char* name : f.column) {
      const QRect rect = inCard(child(name));
      EXPECT_LE(std::abs(rect.left() - (card.width() - 1 - rect.right())), 1) << name;
    }
    EXPECT_LE(std::abs(top.top() - (card.height() - 1 - bottom.bottom())), 1)
        << "the column is centred: " << top.top() << " above, "
        << card.height() - 1 - bottom.bottom() << " below";
  }
  // The code's tile: 192 of image and 20 of padding on each side.
  EXPECT_EQ(child("qr").size(), QSize(232, 232));
  EXPECT_EQ(child("pictogram").size(), QSize(80, 80));
}

}  // namespace
}  // namespace dovra

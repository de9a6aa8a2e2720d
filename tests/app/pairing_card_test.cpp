/*
 * Checks that the pairing card shows the right one of its three faces and leaves decisions to its
 * owner. display() takes whether there is an address and the code's image, where a null image
 * means no code; a missing address wins even when a code is given. The buttons only emit signals,
 * so the face stays until the owner calls display() again.
 */
#include "app/pairing_card.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <stdexcept>
#include <string>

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
    // A child widget counts as visible only while its window is shown, and face() relies on that.
    card.show();
  }

  template <class T = QWidget>
  T& child(const char* name) {
    auto* widget = card.findChild<T*>(QLatin1String(name));
    if (widget == nullptr) throw std::runtime_error(std::string("no widget ") + name);
    return *widget;
  }

  // Which of the three faces is on screen.
  std::string face() {
    for (const char* name : {"noAddress", "code", "hidden"}) {
      if (child(name).isVisible()) return name;
    }
    return "none";
  }

  PairingCard card;
  // Plain black is enough, as the tests look only at whether an image was given and at the sizes
  // on screen.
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
  // Clicking a disabled button emits nothing, so the count stays at the 1 from the first click.
  show.click();
  EXPECT_EQ(shows.count(), 1);
  card.setShowEnabled(true);
  EXPECT_TRUE(show.isEnabled());
}

TEST_F(PairingCardTest, EveryFaceFitsTheCard) {
  EXPECT_EQ(card.size(), QSize(250, 275));
  const Given faces[] = {
      {false, false, "noAddress"}, {true, true, "code"}, {true, false, "hidden"}};
  for (const Given& c : faces) {
    SCOPED_TRACE(c.face);
    card.display(c.hasAddress, c.withCode ? code : QImage());
    // Lets the layout of the new face settle before positions are read.
    QCoreApplication::processEvents();
    int shown = 0;
    for (QWidget* widget : child(c.face).findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      ++shown;
      // Positions are relative to each widget's parent, so they are mapped to the card before
      // being compared with its bounds.
      const QRect rect(widget->mapTo(&card, QPoint(0, 0)), widget->size());
      EXPECT_TRUE(card.rect().contains(rect)) << widget->objectName().toStdString();
    }
    // Without this, a face with no visible children would pass unchecked.
    EXPECT_GT(shown, 0);
  }
  // The code's tile: 192 of image and 20 of padding on each side.
  EXPECT_EQ(child("qr").size(), QSize(232, 232));
}

}  // namespace
}  // namespace dovra

#pragma once

// The dashboard's pairing card: a 250 × 275 teal panel that shows exactly one
// of three faces: the home Wi-Fi hint while there is no address, the QR code
// on its white tile with "隐藏配对码", or the hidden code's pictogram with
// "显示配对码". The card only shows what it is given; the dashboard decides
// whether the code may be revealed and makes its image.
//
// Threading: main thread only, like every widget.

#include <QImage>

#include "app/widgets/style.h"

class QPushButton;
class QStackedLayout;
class QVBoxLayout;

namespace dovra {

class QrTile;

class PairingCard : public style::RoundedPanel {
  Q_OBJECT

 public:
  static constexpr int kWidth = 250;
  static constexpr int kHeight = 275;

  explicit PairingCard(QWidget* parent = nullptr);

  // Without an address the hint shows, whatever `code` holds; else the code
  // shows when `code` is not null, and the hidden face otherwise.
  void display(bool hasAddress, const QImage& code);
  // Enables or disables "显示配对码"; disabled, the code cannot be asked for.
  void setShowEnabled(bool enabled);

 Q_SIGNALS:
  // The user pressed "显示配对码" or "隐藏配对码".
  void showRequested();
  void hideRequested();

 private:
  void buildNoAddressFace();
  void buildCodeFace();
  void buildHiddenFace();
  QVBoxLayout* addFace(const char* name);

  // Children, owned by this widget through Qt's object tree.
  QStackedLayout* faces_ = nullptr;
  QWidget* noAddressFace_ = nullptr;
  QWidget* codeFace_ = nullptr;
  QWidget* hiddenFace_ = nullptr;
  QrTile* tile_ = nullptr;
  QPushButton* show_ = nullptr;
};

}  // namespace dovra

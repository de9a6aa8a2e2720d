#include "app/dashboard/pairing_card.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "app/state/texts.h"

namespace dovra {

// The QR image stretched to 192 × 192 without smoothing, so that its modules
// keep hard edges, on a white tile with rounded corners and 20 of padding.
class QrTile : public style::RoundedPanel {
 public:
  static constexpr int kSide = 192;
  static constexpr int kPadding = 20;

  QrTile() : RoundedPanel(QSize(kSide + 2 * kPadding, kSide + 2 * kPadding), Qt::white, 16) {}

  void setImage(const QImage& image) {
    image_ = image;
    update();
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    RoundedPanel::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(kPadding, kPadding, kSide, kSide), image_);
  }

 private:
  QImage image_;
};

namespace {

QColor cardFill() {
  QColor fill = style::teal();
  fill.setAlphaF(0.08);
  return fill;
}

}  // namespace

PairingCard::PairingCard(QWidget* parent)
    : RoundedPanel(QSize(kWidth, kHeight), cardFill(), 22, parent) {
  setObjectName(QStringLiteral("card"));
  faces_ = new QStackedLayout(this);
  buildNoAddressFace();
  buildCodeFace();
  buildHiddenFace();
}

// A face is a centred column, spacing 14, on one page of the card's stack.
// It has no margins of its own: the code's tile and its button take 232 + 14
// + a button's height of the card's 275, so the toolkit's default margins
// would squeeze the button onto the tile.
QVBoxLayout* PairingCard::addFace(const char* name) {
  auto* face = new QWidget;
  face->setObjectName(QLatin1String(name));
  auto* column = new QVBoxLayout(face);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  column->setAlignment(Qt::AlignCenter);
  faces_->addWidget(face);
  return column;
}

void PairingCard::buildNoAddressFace() {
  QVBoxLayout* column = addFace("noAddress");
  noAddressFace_ = column->parentWidget();
  QLabel* hint = style::label(QString::fromUtf8(kJoinHomeWifi), style::sized(style::kBasePixels));
  hint->setObjectName(QStringLiteral("hint"));
  column->addWidget(hint, 0, Qt::AlignHCenter);
}

void PairingCard::buildCodeFace() {
  QVBoxLayout* column = addFace("code");
  codeFace_ = column->parentWidget();
  tile_ = new QrTile;
  tile_->setObjectName(QStringLiteral("qr"));
  column->addWidget(tile_, 0, Qt::AlignHCenter);
  QPushButton* hide = style::button(QString::fromUtf8(kHideCode), "hideCode");
  connect(hide, &QPushButton::clicked, this, &PairingCard::hideRequested);
  column->addWidget(hide, 0, Qt::AlignHCenter);
}

void PairingCard::buildHiddenFace() {
  QVBoxLayout* column = addFace("hidden");
  hiddenFace_ = column->parentWidget();
  auto* pictogram = new QLabel;
  pictogram->setObjectName(QStringLiteral("pictogram"));
  pictogram->setPixmap(style::picture(QStringLiteral(":/icons/qrcode.svg"), 80, style::teal()));
  column->addWidget(pictogram, 0, Qt::AlignHCenter);
  show_ = style::button(QString::fromUtf8(kShowCode), "showCode");
  style::makeProminent(show_);
  connect(show_, &QPushButton::clicked, this, &PairingCard::showRequested);
  column->addWidget(show_, 0, Qt::AlignHCenter);
}

void PairingCard::display(bool hasAddress, const QImage& code) {
  tile_->setImage(code);
  faces_->setCurrentWidget(!hasAddress ? noAddressFace_ : code.isNull() ? hiddenFace_ : codeFace_);
}

void PairingCard::setShowEnabled(bool enabled) { show_->setEnabled(enabled); }

}  // namespace dovra

/*
 * Builds the pairing window once and afterwards refreshes it from the current state. The
 * constructor has the build functions create the widgets and store those that change in members;
 * observe() then ties the model's signals to redraw(), which rewrites the texts, the address row
 * and the card from model_, ips_, selected_ and showing_. Handlers such as select() and
 * setShowing() change that state and call redraw() again. The key is replaced through
 * presentAlert(), whose answer can lead to resetKey(), and the code goes out of view when the
 * window closes or the application is no longer active.
 */
#include "app/dashboard.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedLayout>
#include <QSvgRenderer>
#include <QUrl>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <utility>

#include "app/model.h"
#include "app/qr.h"

// Outside any namespace, as Qt's resource macro requires.
static void loadDashboardIcons() { Q_INIT_RESOURCE(icons); }

namespace dovra {
namespace {

const QColor kTeal(0x16, 0x9c, 0xa4);

QFont sized(int pixels, QFont::Weight weight = QFont::Normal) {
  QFont font = QGuiApplication::font();
  font.setPixelSize(pixels);
  font.setWeight(weight);
  return font;
}

// The SVG resource drawn at `side` points; with a colour, every drawn pixel
// takes that colour and keeps its coverage.
QPixmap picture(const QString& resource, int side, std::optional<QColor> colour = std::nullopt) {
  const qreal ratio = qApp->devicePixelRatio();
  // Drawn at device resolution and marked with the ratio below: a side of 48 at ratio 2 gives 96
  // by 96 pixels that still take up 48 points, so icons stay sharp.
  QImage image(QSize(side, side) * ratio, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  QSvgRenderer(resource).render(&painter);
  if (colour) {
    // SourceIn weighs the fill by the alpha already in the image, so transparent parts stay
    // transparent.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), *colour);
  }
  painter.end();
  QPixmap pixmap = QPixmap::fromImage(image);
  pixmap.setDevicePixelRatio(ratio);
  return pixmap;
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour = QColor()) {
  auto* result = new QLabel(text);
  result->setFont(font);
  // The default colour is invalid and leaves the label on the palette it inherits.
  if (colour.isValid()) {
    QPalette palette = result->palette();
    palette.setColor(QPalette::WindowText, colour);
    result->setPalette(palette);
  }
  return result;
}

// The toolkit's dimmed text, for texts of secondary weight.
QColor secondary(const QWidget& widget) {
  return widget.palette().color(QPalette::PlaceholderText);
}

QStringList listed(const std::vector<std::string>& addresses) {
  QStringList result;
  for (const std::string& address : addresses) result.push_back(QString::fromStdString(address));
  return result;
}

QPushButton* button(const QString& text, const char* name) {
  auto* result = new QPushButton(text);
  result->setObjectName(QLatin1String(name));
  result->setAutoDefault(false);
  return result;
}

// The filled, tinted button that invites the one next step.
void makeProminent(QPushButton* button) {
  const QString teal = kTeal.name();
  // The last colour is the teal at alpha 90 and needs HexArgb, as name() alone drops the alpha.
  button->setStyleSheet(
      QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                     " border-radius: 6px; padding: 5px 14px; }"
                     "QPushButton:hover { background: %2; }"
                     "QPushButton:pressed { background: %3; }"
                     "QPushButton:disabled { background: %4; color: rgba(255, 255, 255, 200); }")
          .arg(teal, kTeal.lighter(110).name(), kTeal.darker(115).name(),
               QColor(kTeal.red(), kTeal.green(), kTeal.blue(), 90).name(QColor::HexArgb)));
}

class PairingCard : public QWidget {
 public:
  PairingCard() { setFixedSize(250, 275); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = kTeal;
    fill.setAlphaF(0.08);
    painter.fillPath(smoothRoundedRect(rect(), 22), fill);
  }
};

}  // namespace

Dashboard::Dashboard(Model& model, DashboardState state, AddressSource source, QWidget* parent)
    : QWidget(parent),
      model_(model),
      source_(std::move(source)),
      selected_(std::move(state.selected)),
      showing_(state.showing),
      confirm_(state.confirm) {
  // The icons must be registered before buildHeader() and buildCard() load them.
  loadDashboardIcons();
  // A list given in the state, even an empty one, takes the place of asking the source.
  ips_ = state.ips ? *state.ips : listed(source_());
  // Font and palette are set before the build functions run, as these read them through font() and
  // secondary().
  setFont(sized(13));
  QPalette tinted = palette();
  tinted.setColor(QPalette::Highlight, kTeal);
  tinted.setColor(QPalette::Link, kTeal);
  setPalette(tinted);

  auto* root = new QVBoxLayout(this);
  root->setSpacing(24);
  root->setContentsMargins(28, 28, 28, 28);
  // The window takes the size its layout asks for and cannot be resized by hand; it follows when
  // the address row changes width.
  root->setSizeConstraint(QLayout::SetFixedSize);
  root->addWidget(buildHeader());
  auto* mainRow = new QHBoxLayout;
  mainRow->setSpacing(30);
  mainRow->addWidget(buildCard(), 0, Qt::AlignVCenter);
  mainRow->addWidget(buildPanel(), 0, Qt::AlignVCenter);
  root->addLayout(mainRow);
  root->addWidget(buildBottom());
  observe();
  // Comes after the build functions, as redraw() uses the widgets they store.
  redraw();
}

QWidget* Dashboard::buildHeader() {
  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel;
  icon->setPixmap(picture(QStringLiteral(":/icons/app.svg"), 48));
  icon->setFixedSize(48, 48);
  row->addWidget(icon);
  row->addWidget(label(tr("Tavrin"), sized(22, QFont::Bold)));
  row->addStretch(1);
  auto* dot = new QLabel;
  dot->setPixmap(picture(QStringLiteral(":/icons/circle.svg"), 10, kTeal));
  row->addWidget(dot);
  status_ = label(QString(), font(), kTeal);
  status_->setObjectName(QStringLiteral("status"));
  row->addWidget(status_);
  return header;
}

QWidget* Dashboard::buildCard() {
  auto* card = new PairingCard;
  card->setObjectName(QStringLiteral("card"));
  cardPages_ = new QStackedLayout(card);
  // The order in which pages are added does not matter, since redrawCard() picks one by pointer.
  auto page = [this](const char* name) {
    auto* widget = new QWidget;
    widget->setObjectName(QLatin1String(name));
    auto* column = new QVBoxLayout(widget);
    column->setSpacing(14);
    column->setAlignment(Qt::AlignCenter);
    cardPages_->addWidget(widget);
    return std::pair(widget, column);
  };

  auto [none, noneColumn] = page("noAddress");
  noAddressPage_ = none;
  noneColumn->addWidget(label(tr("请连接家庭 Wi-Fi"), font()), 0, Qt::AlignHCenter);

  auto [code, codeColumn] = page("code");
  codePage_ = code;
  qrView_ = new QrTile;
  qrView_->setObjectName(QStringLiteral("qr"));
  codeColumn->addWidget(qrView_, 0, Qt::AlignHCenter);
  auto* hide = button(tr("隐藏配对码"), "hideCode");
  connect(hide, &QPushButton::clicked, this, [this] { setShowing(false); });
  codeColumn->addWidget(hide, 0, Qt::AlignHCenter);

  auto [hidden, hiddenColumn] = page("hidden");
  hiddenPage_ = hidden;
  auto* pictogram = new QLabel;
  pictogram->setPixmap(picture(QStringLiteral(":/icons/qrcode.svg"), 80, kTeal));
  hiddenColumn->addWidget(pictogram, 0, Qt::AlignHCenter);
  showCode_ = button(tr("显示配对码"), "showCode");
  makeProminent(showCode_);
  connect(showCode_, &QPushButton::clicked, this, [this] { setShowing(true); });
  hiddenColumn->addWidget(showCode_, 0, Qt::AlignHCenter);
  return card;
}

QWidget* Dashboard::buildPanel() {
  auto* panel = new QWidget;
  panel->setFixedWidth(280);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(15);
  column->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addWidget(label(tr("连接你的 iPhone"), sized(17, QFont::Bold)));
  column->addWidget(label(tr("1   让两台设备接入同一 Wi-Fi。"), font()));
  column->addWidget(label(tr("2   在 Tavrin 中点「扫码配对 Mac」。"), font()));
  column->addWidget(label(tr("3   核对地址，授权后点「立即同步」。"), font()));
  column->addWidget(buildAddressRow());
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  column->addWidget(label(tr("配对码包含密钥，请勿分享。"), font(), secondary(*this)));
  reset_ = button(tr("重置密钥…"), "resetKey");
  connect(reset_, &QPushButton::clicked, this, &Dashboard::presentAlert);
  column->addWidget(reset_, 0, Qt::AlignLeft);
  return panel;
}

// Holds both forms of the address, a plain label and a picker with its own label;
// redrawAddressRow() shows the one that fits the number of addresses.
QWidget* Dashboard::buildAddressRow() {
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  mono.setPixelSize(13);
  address_ = label(QString(), mono);
  address_->setObjectName(QStringLiteral("address"));
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(address_);
  pickerLabel_ = label(tr("地址"), font());
  pickerLabel_->setObjectName(QStringLiteral("pickerLabel"));
  row->addWidget(pickerLabel_);
  picker_ = new QComboBox;
  picker_->setObjectName(QStringLiteral("picker"));
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  pickerLabel_->setBuddy(picker_);
  // Reaches select() for the user's choices; redrawAddressRow() blocks the signal while it changes
  // the picker itself.
  connect(picker_, &QComboBox::currentIndexChanged, this, &Dashboard::select);
  row->addWidget(picker_);
  auto* refresh = button(tr("刷新"), "refresh");
  connect(refresh, &QPushButton::clicked, this, &Dashboard::refreshAddresses);
  row->addWidget(refresh);
  row->addStretch(1);
  return holder;
}

QWidget* Dashboard::buildBottom() {
  auto* bottom = new QWidget;
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  count_ = label(QString(), sized(13, QFont::DemiBold));
  count_->setObjectName(QStringLiteral("count"));
  last_ = label(QString(), font(), secondary(*this));
  last_->setObjectName(QStringLiteral("last"));
  texts->addWidget(count_);
  texts->addWidget(last_);
  row->addLayout(texts);
  row->addStretch(1);
  auto* open = button(tr("打开数据文件夹"), "openFolder");
  connect(open, &QPushButton::clicked, this, &Dashboard::openDataFolder);
  row->addWidget(open);
  return bottom;
}

void Dashboard::observe() {
  for (auto changed :
       {&Model::statusChanged, &Model::countChanged, &Model::lastChanged, &Model::secretChanged}) {
    connect(&model_, changed, this, &Dashboard::redraw);
  }
  // Any switch away from this application hides the key from onlookers.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            // Hiding goes through redraw(), which also drops the drawn image; coming back to the
            // application does not show the code again.
            if (state != Qt::ApplicationActive) setShowing(false);
          });
}

// Falls back without changing selected_: with A and B listed, a selected B gives B, a selected C
// gives A, and an empty list gives an empty text, which redrawCard() takes as no address.
QString Dashboard::ip() const {
  if (ips_.contains(selected_)) return selected_;
  return ips_.isEmpty() ? QString() : ips_.first();
}

void Dashboard::redraw() {
  status_->setText(model_.status());
  // The two bottom texts are shown verbatim: a label, two spaces, the value.
  count_->setText(QStringLiteral("本地记录  ") + model_.count());
  last_->setText(QStringLiteral("最近接收  ") + model_.last());
  const bool running = model_.receiver() != nullptr;
  showCode_->setEnabled(running);
  reset_->setEnabled(running);
  redrawAddressRow();
  redrawCard();
}

void Dashboard::redrawAddressRow() {
  // One address or none goes into the label; from two on the picker takes its place.
  const bool picking = ips_.size() >= 2;
  address_->setVisible(!picking);
  pickerLabel_->setVisible(picking);
  picker_->setVisible(picking);
  address_->setText(picking ? QString() : ip());
  // Without the blocker, filling the empty picker would make its first item current and call
  // select(0), which would overwrite selected_ and start another redraw() within this one.
  const QSignalBlocker quiet(picker_);
  QStringList items;
  for (int i = 0; i < picker_->count(); ++i) items.push_back(picker_->itemText(i));
  // An unchanged list is left alone, so a redraw for a new status text does not rebuild the
  // picker.
  if (items != ips_) {
    picker_->clear();
    picker_->addItems(ips_);
  }
  picker_->setCurrentIndex(static_cast<int>(ips_.indexOf(selected_)));
}

void Dashboard::redrawCard() {
  const QString address = ip();
  // Cleared first, so a missing address, showing_ being off, an empty secret or a failed qr()
  // leaves it null. The page follows from that: no address gives noAddressPage_, a null image
  // hiddenPage_, and a drawn one codePage_. showing_ may thus be true while the hidden page is up,
  // as with an empty secret.
  code_ = QImage();
  if (!address.isEmpty() && showing_ && !model_.secret().isEmpty()) {
    if (auto image = qr(pairingPayload(address, model_.secret()))) code_ = *image;
  }
  // A null image is passed on as well, so that the view is not left with the last code.
  qrView_->setImage(code_);
  QWidget* page = address.isEmpty() ? noAddressPage_ : code_.isNull() ? hiddenPage_ : codePage_;
  cardPages_->setCurrentWidget(page);
}

void Dashboard::setShowing(bool showing) {
  showing_ = showing;
  redraw();
}

void Dashboard::select(int index) {
  if (index < 0 || index >= ips_.size()) return;
  selected_ = ips_[index];
  redraw();
}

void Dashboard::refreshAddresses() {
  ips_ = listed(source_());
  // A refresh drops the user's choice and goes back to the first address, even if the old one is
  // still listed.
  selected_ = ips_.isEmpty() ? QString() : ips_.first();
  redraw();
}

void Dashboard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimised window shows it again but is no new appearance.
  if (event->spontaneous() || onScreen_) return;
  // Stays set until closeEvent() clears it, so the steps below run once for an opening: the first
  // address is chosen, and a question that confirm_ still asks for is put.
  onScreen_ = true;
  selected_ = ips_.isEmpty() ? QString() : ips_.first();
  redraw();
  if (confirm_) presentAlert();
}

void Dashboard::closeEvent(QCloseEvent* event) {
  onScreen_ = false;
  // Turned off here, so the window opens without the code next time.
  setShowing(false);
  QWidget::closeEvent(event);
}

void Dashboard::presentAlert() {
  confirm_ = true;
  if (alert_) return;
  alert_ = new QMessageBox(this);
  alert_->setObjectName(QStringLiteral("resetAlert"));
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  alert_->setWindowTitle(tr("Tavrin"));
  alert_->setTextFormat(Qt::PlainText);
  alert_->setText(tr("原配对码将失效，所有手机都需要重新扫码。"));
  alert_->setIconPixmap(picture(QStringLiteral(":/icons/app.svg"), 64));
  QPushButton* cancel = alert_->addButton(tr("取消"), QMessageBox::RejectRole);
  QPushButton* reset = alert_->addButton(tr("重置"), QMessageBox::DestructiveRole);
  cancel->setObjectName(QStringLiteral("cancelReset"));
  reset->setObjectName(QStringLiteral("confirmReset"));
  // Cancelling is what Enter offers at first and what Escape does, so replacing the key takes
  // choosing the other button.
  alert_->setDefaultButton(cancel);
  alert_->setEscapeButton(cancel);
  // finished() comes however the alert closes: a button, Escape, the title bar.
  connect(alert_, &QDialog::finished, this, [this, reset] {
    confirm_ = false;
    if (alert_ && alert_->clickedButton() == reset) resetKey();
  });
  // Returns at once with the window blocked behind the alert; the answer comes through finished().
  alert_->open();
}

void Dashboard::resetKey() {
  try {
    model_.reset();
    // Reached when reset() did not throw: asks for the new code to be shown, as phones have to
    // scan it again.
    setShowing(true);
  } catch (const std::exception&) {
    // The reason is not shown; the old key stays in force.
    model_.setStatus(QString::fromUtf8(kKeySaveFailed));
  }
}

void Dashboard::openDataFolder() {
  // fromLocalFile() keeps characters such as # or ? as part of the path, where reading the text as
  // a URL would split it there.
  const QString folder = QString::fromStdString(model_.dataFolder().string());
  QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

}  // namespace dovra

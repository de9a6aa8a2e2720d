/*
 * Builds the main window's rows and keeps them in step with the model. The constructor creates the
 * children, then observe() ties the model's signals to redraw(), which rewrites the status,
 * counts, address row and card from the model and from ips_, selected_ and showing_. User actions
 * change one of those members and call redraw() again, while the alert and folder lines are
 * written directly by their own methods. A key reset runs over several turns of the event loop:
 * presentAlert() asks, resetKey() starts it, and the model's secretChanged signal later reveals
 * the new code.
 */
#include "app/dashboard/dashboard.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <utility>

#include "app/dashboard/pairing_card.h"
#include "app/dashboard/pairing_payload.h"
#include "app/dashboard/qr.h"
#include "app/state/model.h"
#include "app/state/texts.h"
#include "app/widgets/style.h"

namespace dovra {
namespace {

using style::button;
using style::label;
using style::picture;
using style::secondary;
using style::sized;
using style::teal;

// Keeps the order and any duplicates; the order matters because the first entry becomes the
// default selection.
QStringList listed(const std::vector<std::string>& addresses) {
  QStringList result;
  for (const std::string& address : addresses) result.push_back(QString::fromStdString(address));
  return result;
}

// The alert line's colour: a fault never looks like a receiver that is well.
QColor alertColour() { return style::failure(); }

QColor toneColour(StatusTone tone) {
  return tone == StatusTone::failed ? style::failure() : teal();
}

}  // namespace

// Compares the whole text with the four failure texts, so any other status, the empty one
// included, counts as well. A new failure text must join this list to get the failure colour.
StatusTone statusTone(const QString& status) {
  for (const char* failure : {kStartFailed, kCannotListen, kWriteFailed, kKeySaveFailed}) {
    if (status == QString::fromUtf8(failure)) return StatusTone::failed;
  }
  return StatusTone::well;
}

Dashboard::Dashboard(Model& model, DashboardState state, AddressSource source, QWidget* parent)
    : QWidget(parent),
      model_(model),
      source_(std::move(source)),
      selected_(std::move(state.selected)),
      showing_(state.showing),
      confirm_(state.confirm) {
  // An empty list in `state` still counts as given and does not ask the source. The call goes
  // through source_ because the parameter `source` has already been moved from.
  ips_ = state.ips ? *state.ips : listed(source_());
  style::styleWindow(*this);

  auto* root = new QVBoxLayout(this);
  root->setSpacing(24);
  root->setContentsMargins(28, 28, 28, 28);
  // The window takes the layout's size hint and cannot be resized by hand, so a row that appears
  // or vanishes changes its size.
  root->setSizeConstraint(QLayout::SetFixedSize);
  root->addWidget(buildHeader());
  root->addWidget(buildAlertLine());
  // What keeps Dovra from receiving, when the user can see to it (the port's
  // holder, a bad key file); hidden otherwise.
  problem_ = label(QString(), font(), secondary(*this));
  problem_->setObjectName(QStringLiteral("problem"));
  root->addWidget(problem_);
  auto* mainRow = new QHBoxLayout;
  mainRow->setSpacing(30);
  mainRow->addWidget(buildCard(), 0, Qt::AlignVCenter);
  mainRow->addWidget(buildPanel(), 0, Qt::AlignVCenter);
  root->addLayout(mainRow);
  root->addWidget(buildBottom());
  // Hidden until "打开数据文件夹" opens nothing; as wide as the rows above.
  folderProblem_ = label(QString(), font(), alertColour());
  folderProblem_->setObjectName(QStringLiteral("folderProblem"));
  // The text contains a folder path; plain format keeps characters such as "<" in it from being
  // read as markup.
  folderProblem_->setTextFormat(Qt::PlainText);
  folderProblem_->setWordWrap(true);
  folderProblem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  folderProblem_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  folderProblem_->setVisible(false);
  root->addWidget(folderProblem_);
  // These two come last because redraw() writes through the child pointers without null checks, so
  // the build methods must have set them all.
  observe();
  redraw();
}

QWidget* Dashboard::buildHeader() {
  auto* header = new QWidget;
  header->setObjectName(QStringLiteral("header"));
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel;
  icon->setObjectName(QStringLiteral("icon"));
  icon->setPixmap(picture(QStringLiteral(":/icons/app.svg"), 48));
  icon->setFixedSize(48, 48);
  row->addWidget(icon);
  row->addWidget(label(QString::fromUtf8(kAppName), sized(22, QFont::Bold)));
  row->addStretch(1);
  dot_ = new QLabel;
  dot_->setObjectName(QStringLiteral("statusDot"));
  row->addWidget(dot_);
  status_ = label(QString(), font(), teal());
  status_->setObjectName(QStringLiteral("status"));
  row->addWidget(status_);
  return header;
}

QWidget* Dashboard::buildAlertLine() {
  // Hidden while empty, when the layout gives it no room and no spacing.
  alerts_ = label(QString(), font(), alertColour());
  alerts_->setObjectName(QStringLiteral("alerts"));
  alerts_->setWordWrap(true);
  // As wide as the rows below, never wider: the window keeps its size.
  alerts_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  alerts_->setVisible(false);
  return alerts_;
}

// Replaces the whole previous list; two alerts "A" and "B" show as two lines of the one label.
void Dashboard::setAlerts(const QStringList& alerts) {
  alerts_->setText(alerts.join(u'\n'));
  alerts_->setVisible(!alerts.isEmpty());
}

// The card only reports button presses. Whether the code is revealed is kept here in showing_, and
// comes back to the card through display() in redrawCard().
QWidget* Dashboard::buildCard() {
  card_ = new PairingCard;
  connect(card_, &PairingCard::showRequested, this, [this] { setShowing(true); });
  connect(card_, &PairingCard::hideRequested, this, [this] { setShowing(false); });
  return card_;
}

QWidget* Dashboard::buildPanel() {
  auto* panel = new QWidget;
  panel->setObjectName(QStringLiteral("panel"));
  panel->setFixedWidth(280);
  auto* column = new QVBoxLayout(panel);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(15);
  column->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  column->addWidget(label(QString::fromUtf8(kConnectPhone), sized(17, QFont::Bold)));
  column->addWidget(label(QString::fromUtf8(kStepSameWifi), font()));
  column->addWidget(label(QString::fromUtf8(kStepScan), font()));
  column->addWidget(label(QString::fromUtf8(kStepSync), font()));
  column->addWidget(buildAddressRow());
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);
  column->addWidget(label(QString::fromUtf8(kKeyWarning), font(), secondary(*this)));
  reset_ = button(QString::fromUtf8(kResetKey), "resetKey");
  connect(reset_, &QPushButton::clicked, this, &Dashboard::presentAlert);
  column->addWidget(reset_, 0, Qt::AlignLeft);
  return panel;
}

// Creates both forms of the row, the plain text and the labelled picker; redrawAddressRow()
// decides which one is visible.
QWidget* Dashboard::buildAddressRow() {
  auto* holder = new QWidget;
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  address_ = label(QString(), style::monospaced(style::kBasePixels));
  address_->setObjectName(QStringLiteral("address"));
  address_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  row->addWidget(address_);
  pickerLabel_ = label(QString::fromUtf8(kAddressLabel), font());
  pickerLabel_->setObjectName(QStringLiteral("pickerLabel"));
  row->addWidget(pickerLabel_);
  picker_ = new QComboBox;
  picker_->setObjectName(QStringLiteral("picker"));
  picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  style::tintDropDown(*picker_);
  pickerLabel_->setBuddy(picker_);
  // This signal also comes when code changes the index, not just the user, which is why
  // redrawAddressRow() blocks it while it refills the picker.
  connect(picker_, &QComboBox::currentIndexChanged, this, &Dashboard::select);
  row->addWidget(picker_);
  auto* refresh = button(QString::fromUtf8(kRefreshAddresses), "refresh");
  connect(refresh, &QPushButton::clicked, this, &Dashboard::refreshAddresses);
  row->addWidget(refresh);
  row->addStretch(1);
  return holder;
}

QWidget* Dashboard::buildBottom() {
  auto* bottom = new QWidget;
  bottom->setObjectName(QStringLiteral("bottom"));
  auto* row = new QHBoxLayout(bottom);
  row->setContentsMargins(0, 0, 0, 0);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(6);
  count_ = label(QString(), sized(style::kBasePixels, QFont::DemiBold));
  count_->setObjectName(QStringLiteral("count"));
  last_ = label(QString(), font(), secondary(*this));
  last_->setObjectName(QStringLiteral("last"));
  texts->addWidget(count_);
  texts->addWidget(last_);
  row->addLayout(texts);
  row->addStretch(1);
  auto* data = button(QString::fromUtf8(kViewData), "openData");
  connect(data, &QPushButton::clicked, this, &Dashboard::dataRequested);
  row->addWidget(data);
  auto* open = button(QString::fromUtf8(kOpenDataFolder), "openFolder");
  connect(open, &QPushButton::clicked, this, &Dashboard::openDataFolder);
  row->addWidget(open);
  auto* quit = button(QString::fromUtf8(kQuit), "quit");
  connect(quit, &QPushButton::clicked, this, &Dashboard::quitRequested);
  row->addWidget(quit);
  return bottom;
}

void Dashboard::observe() {
  for (auto changed : {&Model::statusChanged, &Model::countChanged, &Model::lastChanged,
                       &Model::receiverChanged, &Model::resettingChanged, &Model::portChanged}) {
    connect(&model_, changed, this, &Dashboard::redraw);
  }
  // A reset's new code is revealed once the receiver uses its key.
  connect(&model_, &Model::secretChanged, this, [this] {
    // The flag is cleared on use, so one reset reveals one code; a later change of the secret only
    // redraws. Both branches end in redraw(), here by way of setShowing().
    if (revealNext_) {
      revealNext_ = false;
      setShowing(true);
    } else {
      redraw();
    }
  });
  // Any switch away from this application hides the key from onlookers.
  connect(qApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            // Coming back to the application does not reveal the code again; the user has to ask
            // for it.
            if (state != Qt::ApplicationActive) setShowing(false);
          });
}

QString Dashboard::ip() const {
  if (ips_.contains(selected_)) return selected_;
  return ips_.isEmpty() ? QString() : ips_.first();
}

// Rewrites everything from current state rather than tracking what changed, so it can be called
// after any change and as often as needed.
void Dashboard::redraw() {
  status_->setText(model_.status());
  problem_->setText(model_.startProblem());
  problem_->setVisible(!model_.startProblem().isEmpty());
  const QColor tone = toneColour(statusTone(model_.status()));
  QPalette colours = status_->palette();
  colours.setColor(QPalette::WindowText, tone);
  status_->setPalette(colours);
  dot_->setPixmap(picture(QStringLiteral(":/icons/circle.svg"), 10, tone));
  count_->setText(countLine(model_.count()));
  last_->setText(lastLine(model_.last()));
  // Without a receiver the code can be neither requested nor reset, and a reset under way bars a
  // second one.
  const bool running = model_.receiver() != nullptr;
  card_->setShowEnabled(running);
  reset_->setEnabled(running && !model_.resetting());
  redrawAddressRow();
  redrawCard();
}

// Two or more addresses show the picker; one shows as selectable text, and none leaves that text
// empty.
void Dashboard::redrawAddressRow() {
  const bool picking = ips_.size() >= 2;
  address_->setVisible(!picking);
  pickerLabel_->setVisible(picking);
  picker_->setVisible(picking);
  address_->setText(picking ? QString() : ip());
  // Without the blocker, clearing and refilling would emit currentIndexChanged, and select() would
  // overwrite selected_ and enter redraw() again from inside it. It holds until the method
  // returns.
  const QSignalBlocker quiet(picker_);
  QStringList items;
  for (int i = 0; i < picker_->count(); ++i) items.push_back(picker_->itemText(i));
  // Model changes redraw often while the list rarely differs, so the items are rebuilt only when
  // they do.
  if (items != ips_) {
    picker_->clear();
    picker_->addItems(ips_);
  }
  // indexOf() gives -1 for an address that is not listed, which leaves the picker without a
  // current item.
  picker_->setCurrentIndex(static_cast<int>(ips_.indexOf(selected_)));
}

void Dashboard::redrawCard() {
  const QString address = ip();
  // Cleared first, so that a missing address, a hidden code, an empty secret or a failed qr()
  // cannot leave the previous image in place. The card then shows its hidden face, or the hint
  // when there is no address.
  code_ = QImage();
  if (!address.isEmpty() && showing_ && !model_.secret().isEmpty()) {
    if (auto image = qr(pairingPayload(address, model_.secret()))) code_ = *image;
  }
  card_->display(!address.isEmpty(), code_);
}

void Dashboard::setShowing(bool showing) {
  showing_ = showing;
  redraw();
}

void Dashboard::select(int index) {
  // A combo box reports -1 when it has no current item; such an index must not reach ips_.
  if (index < 0 || index >= ips_.size()) return;
  selected_ = ips_[index];
  redraw();
}

// Unlike followAddresses(), this drops the user's choice and goes back to the first address.
void Dashboard::refreshAddresses() {
  ips_ = listed(source_());
  selected_ = ips_.isEmpty() ? QString() : ips_.first();
  redraw();
}

void Dashboard::followAddresses(const QStringList& ips) {
  if (ips == ips_) return;
  // Taken before ips_ is replaced, because ip() looks in the old list. If it gives B and the new
  // list is C, B, then B stays selected; if the new list is C alone, C is selected.
  const QString selected = ip();
  ips_ = ips;
  if (ips_.contains(selected)) {
    selected_ = selected;
  } else {
    selected_ = ips_.isEmpty() ? QString() : ips_.first();
  }
  redraw();
}

void Dashboard::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Restoring a minimised window shows it again but is no new appearance.
  if (event->spontaneous() || onScreen_) return;
  // Stays true until a close is accepted, so a window minimised by closeEvent() keeps its selected
  // address when it is restored.
  onScreen_ = true;
  selected_ = ips_.isEmpty() ? QString() : ips_.first();
  redraw();
  if (confirm_) presentAlert();
}

void Dashboard::closeEvent(QCloseEvent* event) {
  // Comes before the choice between minimising and closing, so the code is hidden on both paths.
  setShowing(false);
  if (minimiseOnClose_ && minimiseOnClose_()) {
    event->ignore();
    showMinimized();
    return;
  }
  onScreen_ = false;
  QWidget::closeEvent(event);
}

void Dashboard::presentAlert() {
  confirm_ = true;
  // A second request while the alert is open adds no other. WA_DeleteOnClose deletes the box after
  // it closes, and the QPointer then becomes null, which lets the next request build a new one.
  if (alert_) return;
  alert_ = new QMessageBox(this);
  alert_->setObjectName(QStringLiteral("resetAlert"));
  alert_->setAttribute(Qt::WA_DeleteOnClose);
  alert_->setWindowTitle(QString::fromUtf8(kAppName));
  alert_->setTextFormat(Qt::PlainText);
  alert_->setText(QString::fromUtf8(kResetWarning));
  alert_->setIconPixmap(picture(QStringLiteral(":/icons/app.svg"), 64));
  QPushButton* cancel = alert_->addButton(QString::fromUtf8(kResetCancel), QMessageBox::RejectRole);
  QPushButton* reset =
      alert_->addButton(QString::fromUtf8(kResetConfirm), QMessageBox::DestructiveRole);
  cancel->setObjectName(QStringLiteral("cancelReset"));
  reset->setObjectName(QStringLiteral("confirmReset"));
  // Enter and Escape both cancel, so replacing the key takes a deliberate choice of the other
  // button.
  alert_->setDefaultButton(cancel);
  alert_->setEscapeButton(cancel);
  // finished() comes however the alert closes: a button, Escape, the title bar.
  connect(alert_, &QDialog::finished, this, [this, reset] {
    confirm_ = false;
    if (alert_ && alert_->clickedButton() == reset) resetKey();
  });
  alert_->open();
}

void Dashboard::resetKey() {
  // An alert presented at start can be answered before the receiver came.
  if (!model_.receiver() || model_.resetting()) return;
  try {
    model_.reset();
    // Set only after reset() has returned, so an exception leaves no reveal pending for some later
    // change of the secret.
    revealNext_ = true;
  } catch (const std::exception&) {
    // The reason is not shown; the old key stays in force.
    model_.setStatus(QString::fromUtf8(kKeySaveFailed));
  }
}

void Dashboard::openDataFolder() {
  const QString folder = QString::fromStdString(model_.dataFolder().string());
  const QUrl url = QUrl::fromLocalFile(folder);
  const bool opened = opener_ ? opener_(url) : QDesktopServices::openUrl(url);
  // A later success clears and hides the message of an earlier failure.
  folderProblem_->setText(opened ? QString() : noFileManagerText(folder));
  folderProblem_->setVisible(!opened);
}

}  // namespace dovra

#pragma once

// The look that every window of the application shares: the teal accent,
// fonts by pixel size, tinted pictures from the icon resources, the label and
// button factories, and panels with smooth rounded corners.
//
// Threading: main thread only, like every widget. Each factory returns a new
// widget without a parent; the layout or widget it is added to owns it.

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QString>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace dovra::style {

// The accent colour: a teal that tints the status, pictograms, panels and
// the one prominent button.
QColor teal();

// The colour of a failure: a warm red, so that a status or an alert that
// says something failed never looks like the teal of a receiver that is well.
QColor failure();

// The size of ordinary text, in pixels.
inline constexpr int kBasePixels = 13;

// The application's font at `pixels` pixels and `weight`.
QFont sized(int pixels, QFont::Weight weight = QFont::Normal);
// The system's fixed-width font at `pixels` pixels, for addresses and figures.
QFont monospaced(int pixels);

// Gives a window the base font (kBasePixels) and the teal accent for
// selections and links. Call it before building the children: a text made
// with the window's font() or secondary() colour copies it when made.
void styleWindow(QWidget& window);

// Gives `box`'s drop-down list the teal selection too. The list is a window
// of its own, and its rows take the application's menu colours for every
// colour that the list's own palette does not name.
void tintDropDown(QComboBox& box);

// The toolkit's dimmed text colour in `widget`'s palette, for texts of
// secondary weight.
QColor secondary(const QWidget& widget);

// The SVG resource (":/icons/…") drawn at `side` × `side` points, sharp at
// the screen's pixel ratio. With a colour, every drawn pixel takes that colour
// and keeps its coverage. A missing resource gives a transparent picture.
QPixmap picture(const QString& resource, int side, std::optional<QColor> colour = std::nullopt);

// A label showing `text` in `font`, in `colour` when it is valid (else the
// palette's text colour).
QLabel* label(const QString& text, const QFont& font, const QColor& colour = QColor());

// A push button named `name` (for tests and style sheets) that never becomes
// the default button of a dialog.
QPushButton* button(const QString& text, const char* name);

// Turns `button` into the filled teal button that invites the one next step.
void makeProminent(QPushButton* button);

// A rounded rectangle whose corners ease into the straight edges instead of
// meeting them with a circular arc's sudden bend.
QPainterPath smoothRoundedRect(const QRectF& rect, qreal radius);

// A widget of fixed `size` whose background is `fill` in a smooth rounded
// rectangle of corner `radius`; subclasses paint on top of it.
class RoundedPanel : public QWidget {
 public:
  RoundedPanel(QSize size, QColor fill, qreal radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor fill_;
  qreal radius_;
};

}  // namespace dovra::style

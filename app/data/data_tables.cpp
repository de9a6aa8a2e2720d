/*
 * Sets up the read-only tables of the data window and formats what goes in them. A new table
 * starts without rows, so a row must be added before setCell can fill it. Styling installs a
 * delegate that paints each cell in two passes and honours the alignment setCell stored in the
 * item. The text helpers keep no state and work apart from the tables.
 */
#include "app/data/data_tables.h"

#include <QApplication>
#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include "app/widgets/phone_text.h"
#include "reading/time_text.h"

namespace dovra {
namespace {

// Cells whose text keeps a margin from both edges, so that a right-aligned
// figure never runs into the text of the next column. The selection still
// fills the whole cell; the text is drawn as plain text, elided.
class PaddedCells : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& given,
             const QModelIndex& index) const override {
    QStyleOptionViewItem option(given);
    initStyleOption(&option, index);
    // The text is taken out before the style draws, so this pass paints only the background, the
    // selection and the like; the text follows by hand within the margins.
    const QString text = option.text;
    option.text.clear();
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &option, painter, option.widget);
    // A cell 100 pixels wide leaves 88 for text, and the elision below uses that same width.
    const QRect inside = option.rect.adjusted(kPadding, 0, -kPadding, 0);
    const bool selected = option.state & QStyle::State_Selected;
    // The view paints its other cells with the same painter, so font and pen are put back
    // afterwards.
    painter->save();
    painter->setFont(option.font);
    painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(inside, static_cast<int>(option.displayAlignment),
                      option.fontMetrics.elidedText(text, Qt::ElideRight, inside.width()));
    painter->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // Adds both margins, so that a column sized to its contents need not elide them.
    return QStyledItemDelegate::sizeHint(option, index) + QSize(2 * kPadding, 0);
  }

 private:
  static constexpr int kPadding = 6;
};

}  // namespace

QTableWidget* dataTable(const char* name, const QStringList& headers) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
  table->setHorizontalHeaderLabels(headers);
  styleDataTable(*table, name);
  return table;
}

void styleDataTable(QTableView& view, const char* name) {
  QTableView* table = &view;
  table->setObjectName(QLatin1String(name));
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setTextElideMode(Qt::ElideRight);
  table->setWordWrap(false);
  table->setAlternatingRowColors(true);
  table->setShowGrid(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(22);
  // A view does not own its delegate; the table, as its parent, deletes it.
  table->setItemDelegate(new PaddedCells(table));
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void setCell(QTableWidget& table, int row, int column, const QString& text, bool figure) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setTextAlignment(figure ? Qt::AlignRight | Qt::AlignVCenter
                                : Qt::AlignLeft | Qt::AlignVCenter);
  // The table takes ownership of the item here.
  table.setItem(row, column, item);
}

QString countText(std::int64_t count) {
  // Qt's C locale leaves out group separators by default; resetting the options turns 12345 into
  // "12,345".
  QLocale grouped = QLocale::c();
  grouped.setNumberOptions(QLocale::DefaultNumberOptions);
  return grouped.toString(static_cast<qlonglong>(count));
}

QString localTime(std::int64_t millis) {
  return QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString storedTime(const std::string& text) {
  if (auto instant = timetext::parse(text)) return localTime(*instant);
  return phoneText(text);
}

QString sizeText(std::uintmax_t bytes) {
  return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

}  // namespace dovra

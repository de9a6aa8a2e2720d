/*
 * Shared pieces for the data tables: dataTable makes a read-only table that selects whole rows,
 * setCell fills it, and the text functions turn counts, times and sizes into what the cells show.
 */
#include "app/data_tables.h"

#include <QDateTime>
#include <QHeaderView>
#include <QLocale>
#include <QTableWidget>

#include "app/phone_text.h"
#include "storage/time_text.h"

namespace dovra {

QTableWidget* dataTable(const char* name, const QStringList& headers) {
  auto* table = new QTableWidget(0, static_cast<int>(headers.size()));
  table->setObjectName(QLatin1String(name));
  table->setHorizontalHeaderLabels(headers);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setTextElideMode(Qt::ElideRight);
  table->setWordWrap(false);
  table->setAlternatingRowColors(true);
  table->setShowGrid(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setDefaultSectionSize(24);
  table->horizontalHeader()->setStretchLastSection(true);
  table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  return table;
}

// The table takes ownership of the item and deletes the one it replaces. The row must exist
// already, and dataTable starts with none.
void setCell(QTableWidget& table, int row, int column, const QString& text, bool figure) {
  auto* item = new QTableWidgetItem(text);
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
  item->setTextAlignment(figure ? Qt::AlignRight | Qt::AlignVCenter
                                : Qt::AlignLeft | Qt::AlignVCenter);
  table.setItem(row, column, item);
}

QString countText(std::int64_t count) {
  // The C locale leaves out group separators by default; resetting the options brings them back,
  // so 1234567 reads 1,234,567.
  QLocale grouped = QLocale::c();
  grouped.setNumberOptions(QLocale::DefaultNumberOptions);
  return grouped.toString(static_cast<qlonglong>(count));
}

QString localTime(std::int64_t millis) {
  return QDateTime::fromMSecsSinceEpoch(millis).toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// Text that does not parse as a time is shown as it came, through phoneText.
QString storedTime(const std::string& text) {
  if (auto instant = timetext::parse(text)) return localTime(*instant);
  return phoneText(text);
}

QString sizeText(std::uintmax_t bytes) {
  // SI units step by 1000: 1500000 bytes read 1.5 MB.
  return QLocale::c().formattedDataSize(static_cast<qint64>(bytes), 1, QLocale::DataSizeSIFormat);
}

}  // namespace dovra

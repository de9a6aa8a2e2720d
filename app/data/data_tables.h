#pragma once

// The pieces the data window's tabs share: read-only tables whose cells are
// model items (never rich text) elided on the right, and the figures and
// times they show.
//
// Threading: main thread only for the widgets; the texts are pure.

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <string>

class QTableView;
class QTableWidget;

namespace dovra {

// A table named `name` with `headers`, no editing, whole rows selected,
// long cells elided and the last column stretched. Parentless.
QTableWidget* dataTable(const char* name, const QStringList& headers);
// The same look and behaviour for a view over a model of its own.
void styleDataTable(QTableView& view, const char* name);

// Puts `text` in the cell as a plain item; figures are right-aligned.
void setCell(QTableWidget& table, int row, int column, const QString& text, bool figure = false);

// "12,345"-style counts, in the C locale's digits with a comma every three.
QString countText(std::int64_t count);
// An instant in the computer's time zone: "2025-02-01 07:29".
QString localTime(std::int64_t millis);
// A stored time text: its local time when it parses, else the text itself
// (escaped, from the phone or the database).
QString storedTime(const std::string& text);
// File sizes: "812 B", "12.3 kB", "4.1 MB".
QString sizeText(std::uintmax_t bytes);

}  // namespace dovra

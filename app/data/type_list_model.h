#pragma once

// The 趋势 tab's type list as an item model: one row per type, the most
// samples first (ties keep the order they came in), columns 类型, 条数 and
// 最近. The readable names are worked out once per type when it joins the
// list (again only when a second spelling of its name comes or goes); the
// figures are formatted only when a row is drawn.
//
// A refresh with the same types in the same order keeps every row and
// tells the view only about the rows whose figures changed; any other
// change resets the model (cheap at 100,000 rows, unlike moving rows one
// by one).
//
// Threading: main thread only, like the view that shows it.

#include <QAbstractTableModel>
#include <QString>
#include <string>
#include <vector>

#include "reading/series.h"

namespace dovra {

class TypeListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TypeListModel(QObject* parent = nullptr);

  // The new list, sorted here; an empty one empties the model.
  void setTypes(std::vector<TypeInfo> types);

  const TypeInfo& type(int row) const { return rows_[static_cast<std::size_t>(row)].info; }
  // The name shown for the type: readable, escaped, and with its own text
  // when two spellings share one readable name.
  const QString& name(int row) const { return rows_[static_cast<std::size_t>(row)].name; }
  // The row of `type`, or -1.
  int rowOf(const std::string& type) const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct Row {
    TypeInfo info;
    QString name;
    std::string readable;  // a known type's readable name; empty for the others
    bool spelled = false;  // the name carries the type's own text
  };

  bool sameTypes(const std::vector<TypeInfo>& types) const;
  void updateFigures(std::vector<TypeInfo> types);
  void replace(std::vector<TypeInfo> types);

  std::vector<int> formerRows(const std::vector<TypeInfo>& types) const;

  // Escaping every name again is most of what a changed list would cost,
  // so a type listed before keeps its row's name.
  std::vector<Row> rows_;
};

}  // namespace dovra

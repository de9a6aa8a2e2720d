#include "app/data/type_list_model.h"

#include <algorithm>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "app/data/data_tables.h"
#include "app/state/texts.h"
#include "app/widgets/phone_text.h"

namespace dovra {
namespace {

enum Column { kName, kCount, kLatest, kColumns };

}  // namespace

TypeListModel::TypeListModel(QObject* parent) : QAbstractTableModel(parent) {}

void TypeListModel::setTypes(std::vector<TypeInfo> types) {
  // The types with the most samples first, where the eye starts.
  const auto more = [](const TypeInfo& a, const TypeInfo& b) { return a.count > b.count; };
  if (!std::is_sorted(types.begin(), types.end(), more)) {
    std::stable_sort(types.begin(), types.end(), more);
  }
  if (sameTypes(types)) return updateFigures(std::move(types));
  replace(std::move(types));
}

bool TypeListModel::sameTypes(const std::vector<TypeInfo>& types) const {
  if (types.size() != rows_.size()) return false;
  for (std::size_t row = 0; row < types.size(); ++row) {
    if (types[row].type != rows_[row].info.type) return false;
  }
  return true;
}

void TypeListModel::updateFigures(std::vector<TypeInfo> types) {
  // Neighbouring changed rows go out as one range.
  int first = -1;
  const auto flush = [&](int end) {
    if (first >= 0) Q_EMIT dataChanged(index(first, kCount), index(end - 1, kLatest));
    first = -1;
  };
  for (std::size_t row = 0; row < types.size(); ++row) {
    TypeInfo& was = rows_[row].info;
    const bool changed = was.count != types[row].count || was.lastStart != types[row].lastStart;
    was = std::move(types[row]);
    if (changed && first < 0) first = static_cast<int>(row);
    if (!changed) flush(static_cast<int>(row));
  }
  flush(static_cast<int>(rows_.size()));
}

std::vector<int> TypeListModel::formerRows(const std::vector<TypeInfo>& types) const {
  // Mostly the same order with a few types in or out: walk both lists, and
  // look a type up only where they part. A type found nowhere is new; a
  // wrong guess of "new" only costs its name once more.
  std::vector<int> former(types.size(), -1);
  std::unordered_map<std::string_view, int> index;
  std::size_t was = 0;
  for (std::size_t row = 0; row < types.size(); ++row) {
    const std::string& type = types[row].type;
    if (was < rows_.size() && rows_[was].info.type == type) {
      former[row] = static_cast<int>(was++);
      continue;
    }
    if (was + 1 < rows_.size() && rows_[was + 1].info.type == type) {
      former[row] = static_cast<int>(was + 1);
      was += 2;
      continue;
    }
    // Every former row is matched already (the types are distinct), or
    // the next former one comes next: a new type.
    const bool next =
        row + 1 < types.size() && was < rows_.size() && rows_[was].info.type == types[row + 1].type;
    if ((was == rows_.size() && index.empty()) || next) continue;
    if (index.empty()) {
      for (std::size_t i = 0; i < rows_.size(); ++i) index.emplace(rows_[i].info.type, i);
    }
    const auto found = index.find(type);
    if (found != index.end()) former[row] = found->second;
  }
  return former;
}

void TypeListModel::replace(std::vector<TypeInfo> types) {
  const std::vector<int> former = formerRows(types);
  // Only a known type's readable name differs from its own text, so only
  // known names can be shared; a phone's text equal to one shares it too.
  std::vector<std::string> readable(types.size());
  std::unordered_map<std::string, int> taken;  // types per known readable name
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (former[i] >= 0) {
      readable[i] = rows_[static_cast<std::size_t>(former[i])].readable;
    } else if (const std::optional<QString> known = typeName(types[i].type)) {
      readable[i] = known->toStdString();
    }
    if (!readable[i].empty()) ++taken[readable[i]];
  }
  if (!taken.empty()) {
    for (std::size_t i = 0; i < types.size(); ++i) {
      const auto same = readable[i].empty() ? taken.find(types[i].type) : taken.end();
      if (same != taken.end()) ++same->second;
    }
  }
  std::vector<Row> rows;
  rows.reserve(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    // Two spellings of one type share a readable name; their own texts
    // tell them apart.
    const bool spelled =
        !readable[i].empty() && taken[readable[i]] > 1 && readable[i] != types[i].type;
    Row* was = former[i] >= 0 ? &rows_[static_cast<std::size_t>(former[i])] : nullptr;
    QString name;
    if (was && was->spelled == spelled) {
      name = was->name;
    } else {
      const std::string& plain = readable[i].empty() ? types[i].type : readable[i];
      name = phoneText(spelled ? spellingText(plain, types[i].type) : plain);
    }
    rows.push_back(Row{std::move(types[i]), std::move(name), std::move(readable[i]), spelled});
  }
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int TypeListModel::rowOf(const std::string& type) const {
  for (std::size_t row = 0; row < rows_.size(); ++row) {
    if (rows_[row].info.type == type) return static_cast<int>(row);
  }
  return -1;
}

int TypeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TypeListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant TypeListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  if (role == Qt::TextAlignmentRole) {
    return QVariant::fromValue(
        Qt::Alignment(index.column() == kCount ? Qt::AlignRight : Qt::AlignLeft) |
        Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole) return {};
  const Row& row = rows_[static_cast<std::size_t>(index.row())];
  switch (index.column()) {
    case kName:
      return row.name;
    case kCount:
      return countText(row.info.count);
    case kLatest:
      return row.info.lastStart ? localTime(*row.info.lastStart) : QString::fromUtf8(kNothing);
  }
  return {};
}

QVariant TypeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case kName:
      return QString::fromUtf8(kTypeColumn);
    case kCount:
      return QString::fromUtf8(kCountColumn);
    case kLatest:
      return QString::fromUtf8(kLatestColumn);
  }
  return {};
}

Qt::ItemFlags TypeListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

}  // namespace dovra

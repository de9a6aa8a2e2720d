/*
 * Shows the stored deletions as two tables side by side: a count per type under a total, and a
 * list of single deletions. The constructor builds both tables once, without rows; display() then
 * refills them from each result and keeps no copy of it. Both tables name types through
 * typeOrNone(), so a type reads the same left and right.
 */
#include "app/data/deletions_tab.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include "app/data/data_tables.h"
#include "app/state/texts.h"
#include "app/widgets/phone_text.h"
#include "app/widgets/style.h"

namespace dovra {
namespace {

// Known types by the same readable name as on the trends tab.
QString typeOrNone(const std::string& type) {
  if (type.empty()) return QString::fromUtf8(kNoType);
  // A type without a readable name is shown by its own text, through phoneText() like the uuids.
  const std::optional<QString> known = typeName(type);
  return known ? *known : phoneText(type);
}

}  // namespace

DeletionsTab::DeletionsTab(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(12, 12, 12, 12);
  row->setSpacing(16);

  auto* left = new QVBoxLayout;
  total_ = style::label(QString(), style::sized(15, QFont::Bold));
  total_->setObjectName(QStringLiteral("tombstoneTotal"));
  // The fixed vertical policy holds the line at its own height, so the table below gets the spare
  // space.
  total_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  left->addWidget(total_);
  byType_ = dataTable("tombstonesByType",
                      {QString::fromUtf8(kTypeColumn), QString::fromUtf8(kCountColumn)});
  byType_->horizontalHeader()->resizeSection(0, 240);
  byType_->setFixedWidth(360);
  left->addWidget(byType_);
  row->addLayout(left);

  auto* right = new QVBoxLayout;
  // The heading states kNewest, but display() doesn't cut its list to it: the caller must ask for
  // that many.
  QLabel* heading = style::label(newestDeletionsHeading(kNewest), style::sized(15, QFont::Bold));
  heading->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  right->addWidget(heading);
  newest_ =
      dataTable("newestDeletions", {QString::fromUtf8(kUuidColumn), QString::fromUtf8(kTypeColumn),
                                    QString::fromUtf8(kDeletedAtColumn)});
  newest_->horizontalHeader()->resizeSection(0, 320);
  newest_->horizontalHeader()->resizeSection(1, 210);
  right->addWidget(newest_);
  // With stretch 1 this side takes the width a wider window gives; the left table stays at 360.
  row->addLayout(right, 1);
}

void DeletionsTab::display(const std::vector<DeletionCount>& byType,
                           const std::vector<Deletion>& newest) {
  std::int64_t total = 0;
  // Sets the rows before the cells are filled; going from five types to three also drops the two
  // old rows.
  byType_->setRowCount(static_cast<int>(byType.size()));
  for (int i = 0; i < static_cast<int>(byType.size()); ++i) {
    const DeletionCount& count = byType[static_cast<std::size_t>(i)];
    total += count.count;
    setCell(*byType_, i, 0, typeOrNone(count.type));
    setCell(*byType_, i, 1, countText(count.count), true);
  }
  // Summed from the per-type counts, not from the newest list: counts of 250 and 30 give 280, and
  // no types give 0.
  total_->setText(deletionsHeading(countText(total)));
  newest_->setRowCount(static_cast<int>(newest.size()));
  for (int i = 0; i < static_cast<int>(newest.size()); ++i) {
    const Deletion& deletion = newest[static_cast<std::size_t>(i)];
    setCell(*newest_, i, 0, phoneText(deletion.uuid));
    setCell(*newest_, i, 1, typeOrNone(deletion.type));
    setCell(*newest_, i, 2, storedTime(deletion.deletedAt));
  }
}

}  // namespace dovra

// The 趋势 tab's type list across refreshes: which rows it shows, which type
// stays chosen, and whether the model is kept or laid out anew.

#include <gtest/gtest.h>

#include <QItemSelectionModel>
#include <QSignalSpy>
#include <QTableView>
#include <set>
#include <string>
#include <vector>

#include "app/data/trends_tab.h"
#include "app/widgets/phone_text.h"
#include "tests/app/find_widget.h"

namespace dovra {
namespace {

TypeInfo typeOf(const std::string& type, std::int64_t count, std::int64_t last) {
  TypeInfo info;
  info.type = type;
  info.count = count;
  info.lastStart = last;
  return info;
}

// The most samples first: steps, then the two heart-rate spellings, then a
// phone's own type.
std::vector<TypeInfo> listed() {
  // The input is deliberately not in the order shown: heart rate with 30 samples comes before
  // steps with 50. The rows the tests expect therefore depend on the tab sorting by count.
  return {typeOf("quantity.heart_rate", 30, 1'738'000'000'000),
          typeOf("HKQuantityTypeIdentifierStepCount", 50, 1'738'000'100'000),
          typeOf("HKQuantityTypeIdentifierHeartRate", 20, 1'738'000'200'000),
          typeOf("<b>mine</b>", 10, 1'738'000'300'000)};
}

struct Refresh {
  const char* what;
  std::vector<TypeInfo> types;
  std::vector<QString> names;  // the rows, top down
  QString chosen;              // the chosen row's name afterwards
  std::string chosenType;      // and its type
  bool kept;                   // the model is kept (no reset)
  std::set<int> changed;       // the rows said to have changed, when kept
};

std::vector<Refresh> refreshes() {
  // Two types share the name 心率, so each row adds its type in brackets to tell them apart. Once
  // one of them is gone, the bare name is expected.
  const QString heart = "心率（quantity.heart_rate）";
  const QString heartKit = "心率（HKQuantityTypeIdentifierHeartRate）";
  const QString mine = phoneText("<b>mine</b>");
  std::vector<Refresh> cases;
  cases.push_back({"same types",
                   listed(),
                   {"步数", heart, heartKit, mine},
                   heart,
                   "quantity.heart_rate",
                   true,
                   {}});
  std::vector<TypeInfo> figures = listed();
  // 21 still lies between 30 and 10, so neither the types nor their order change. The model can be
  // kept, and only rows 2 and 3 may be reported as changed.
  figures[2].count = 21;
  figures[3].lastStart = 1'738'000'400'000;
  cases.push_back({"figures changed",
                   figures,
                   {"步数", heart, heartKit, mine},
                   heart,
                   "quantity.heart_rate",
                   true,
                   {2, 3}});
  std::vector<TypeInfo> more = listed();
  // A count of 40 puts the new type between 50 and 30, which pushes the chosen one from row 1 to
  // row 2. The choice has to follow the type and not the row number.
  more.push_back(typeOf("HKQuantityTypeIdentifierBodyMass", 40, 1'738'000'500'000));
  cases.push_back({"one more",
                   more,
                   {"步数", "体重", heart, heartKit, mine},
                   heart,
                   "quantity.heart_rate",
                   false,
                   {}});
  std::vector<TypeInfo> fewer = listed();
  fewer.erase(fewer.begin() + 2);  // the second heart-rate spelling: the name stands alone
  cases.push_back(
      {"one fewer", fewer, {"步数", "心率", mine}, "心率", "quantity.heart_rate", false, {}});
  std::vector<TypeInfo> gone = listed();
  // The first entry is the chosen type itself. With nothing left to keep, the choice falls to the
  // top row, the steps.
  gone.erase(gone.begin());
  cases.push_back({"chosen type gone",
                   gone,
                   {"步数", "心率", mine},
                   "步数",
                   "HKQuantityTypeIdentifierStepCount",
                   false,
                   {}});
  std::vector<TypeInfo> moved = listed();
  // 60 samples lift this type above the steps' 50. The set of types is the same, but a new order
  // still counts as a reset.
  moved[3].count = 60;
  cases.push_back({"order changed",
                   moved,
                   {mine, "步数", heart, heartKit},
                   heart,
                   "quantity.heart_rate",
                   false,
                   {}});
  return cases;
}

QString cell(const QAbstractItemModel& model, int row, int column) {
  return model.index(row, column).data().toString();
}

TEST(TypeListTest, ARefreshKeepsTheRowsItCanAndTheChosenType) {
  for (Refresh& refresh : refreshes()) {
    SCOPED_TRACE(refresh.what);
    TrendsTab tab;
    tab.show();
    tab.showTypes(listed());
    auto& view = test::findWidget<QTableView>(tab, "types");
    // This reference is used again after the refresh, so even a new layout has to happen inside
    // the same model object, as a reset, and not by giving the view another model.
    const QAbstractItemModel& model = *view.model();
    // Choose the first heart-rate spelling, the second row.
    view.setCurrentIndex(model.index(1, 0));
    ASSERT_NE(tab.chosen(), nullptr);
    ASSERT_EQ(tab.chosen()->type, "quantity.heart_rate");

    // The spies start after the first filling and the choice above, so they count only what the
    // refresh itself sets off.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    QSignalSpy wanted(&tab, &TrendsTab::chartWanted);
    tab.showTypes(refresh.types);

    ASSERT_EQ(model.rowCount(), static_cast<int>(refresh.names.size()));
    for (int row = 0; row < model.rowCount(); ++row) {
      EXPECT_EQ(cell(model, row, 0), refresh.names[static_cast<std::size_t>(row)]) << row;
    }
    EXPECT_EQ(resets.size(), refresh.kept ? 0 : 1);
    std::set<int> changed;
    for (const QList<QVariant>& change : changes) {
      // One dataChanged signal covers a block of rows from its first index to its last. Collecting
      // the rows in a set accepts rows 2 and 3 whether they come in one signal or in two. After a
      // reset the set must be empty.
      for (int row = change[0].toModelIndex().row(); row <= change[1].toModelIndex().row(); ++row)
        changed.insert(row);
    }
    EXPECT_EQ(changed, refresh.changed);

    // Qt keeps the selected rows and the current index apart, and a model reset clears both, so
    // the tab has to put both back on the same row.
    const QModelIndexList selected = view.selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(cell(model, selected.first().row(), 0), refresh.chosen);
    EXPECT_EQ(view.currentIndex().row(), selected.first().row());
    ASSERT_NE(tab.chosen(), nullptr);
    EXPECT_EQ(tab.chosen()->type, refresh.chosenType);
    EXPECT_EQ(wanted.size(), 1) << "the chosen type's chart is asked for again";
  }
}

// The figures of a refresh are the ones shown; the count right-aligned.
TEST(TypeListTest, TheFiguresFollowTheRefresh) {
  TrendsTab tab;
  tab.showTypes(listed());
  std::vector<TypeInfo> figures = listed();
  // Index 1 of the input is the step count, which the list sorts to row 0. Its count has to appear
  // with a thousands separator, and a missing last time as a dash.
  figures[1].count = 12'345;
  figures[1].lastStart.reset();
  tab.showTypes(figures);
  const QAbstractItemModel& model = *test::findWidget<QTableView>(tab, "types").model();
  EXPECT_EQ(cell(model, 0, 1), "12,345");
  EXPECT_EQ(cell(model, 0, 2), "—");
  EXPECT_EQ(cell(model, 1, 1), "30");
  EXPECT_EQ(model.index(0, 1).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignRight | Qt::AlignVCenter);
  EXPECT_EQ(model.index(0, 0).data(Qt::TextAlignmentRole).value<Qt::Alignment>(),
            Qt::AlignLeft | Qt::AlignVCenter);
}

// Nothing stored any more: the list empties and nothing is chosen.
TEST(TypeListTest, AnEmptyRefreshEmptiesTheList) {
  TrendsTab tab;
  tab.showTypes(listed());
  // The list is filled first so that the empty refresh has rows to remove; afterwards chosen() has
  // to return null and not a type from the earlier list.
  tab.showTypes({});
  EXPECT_EQ(test::findWidget<QTableView>(tab, "types").model()->rowCount(), 0);
  EXPECT_EQ(tab.chosen(), nullptr);
}

}  // namespace
}  // namespace dovra

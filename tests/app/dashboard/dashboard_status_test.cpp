/*
 * Checks that the status line and its dot take the colour that suits the status, and that the
 * window explains when the data folder cannot be opened. The fixture starts a model in a temporary
 * home and shows one `Dashboard` on it before each test. The tests then set the model's status or
 * replace the folder opener, let events run, and read the named labels.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <memory>
#include <vector>

#include "app/dashboard/dashboard.h"
#include "app/state/model.h"
#include "app/state/texts.h"
#include "app/widgets/style.h"
#include "paths/layout.h"
#include "tests/app/find_widget.h"
#include "tests/app/model_start.h"
#include "tests/app/pool.h"
#include "tests/support/temp_dir.h"

namespace dovra {
namespace {

// The status line's colour and the data folder's opener, on a running model.
class DashboardStatusTest : public ::testing::Test {
 protected:
  DashboardStatusTest() {
    model = test::runningModel(home.path());
    // EXPECT, since GoogleTest's fatal assertions cannot be used in a constructor.
    EXPECT_NE(model->receiver(), nullptr);
    dashboard = std::make_unique<Dashboard>(*model, DashboardState{},
                                            [] { return std::vector<std::string>{}; });
    dashboard->show();
    QCoreApplication::processEvents();
  }

  template <class T = QWidget>
  T& find(const char* name) {
    return test::findWidget<T>(*dashboard, name);
  }

  // Members are destroyed in reverse order: the window before the model it refers to, and the
  // model before the folder with its files.
  test::TempDir home;
  std::unique_ptr<Model> model;
  std::unique_ptr<Dashboard> dashboard;
};

// The colour at the middle of the status dot.
QColor dotColour(QLabel& dot) {
  // The middle lies away from the dot's edge, where smoothing would blend the colour.
  const QImage image = dot.pixmap().toImage();
  return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A failure must not wear the teal of a receiver that is well.
TEST_F(DashboardStatusTest, FailuresAreDrawnInTheFailureColour) {
  const struct {
    const char* status;
    StatusTone tone;
  } cases[] = {
      {kStarting, StatusTone::well},
      {kReceiving, StatusTone::well},
      {kConnected, StatusTone::well},
      {kStartFailed, StatusTone::failed},
      {kCannotListen, StatusTone::failed},
      {kWriteFailed, StatusTone::failed},
      {kKeySaveFailed, StatusTone::failed},
      {kReceiving, StatusTone::well},  // and back once it is well again
  };
  // One window goes through all the rows, so each status must also undo the colour of the one
  // before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    model->setStatus(QString::fromUtf8(c.status));
    QCoreApplication::processEvents();
    // Checked apart from the labels, to tell a wrong tone from a wrong drawing of it.
    EXPECT_EQ(statusTone(QString::fromUtf8(c.status)), c.tone);
    const QColor expected = c.tone == StatusTone::failed ? style::failure() : style::teal();
    auto& status = find<QLabel>("status");
    EXPECT_EQ(status.text(), QString::fromUtf8(c.status));
    EXPECT_EQ(status.palette().color(QPalette::WindowText), expected);
    // Compared as packed 8-bit values, because QColor's own equality also compares the colour spec
    // and finer components.
    EXPECT_EQ(dotColour(find<QLabel>("statusDot")).rgb(), expected.rgb());
  }
  // Were the two colours equal, the rows above would pass whatever was drawn.
  EXPECT_NE(style::failure(), style::teal());
}

TEST_F(DashboardStatusTest, SaysSoWhenNoFileManagerOpensTheFolder) {
  const QString folder = QString::fromStdString(layout::dataFolder(home.path()).string());
  std::vector<QUrl> asked;
  bool opens = false;
  // `opens` is captured by reference, so the loop changes the answer without setting a new opener.
  dashboard->setFolderOpener([&](const QUrl& url) {
    asked.push_back(url);
    return opens;
  });
  auto& problem = find<QLabel>("folderProblem");
  // The message must appear, go once an attempt succeeds, and come back with the next failure.
  for (const bool opened : {false, true, false}) {
    SCOPED_TRACE(opened);
    opens = opened;
    find<QPushButton>("openFolder").click();
    QCoreApplication::processEvents();
    EXPECT_EQ(asked.back(), QUrl::fromLocalFile(folder));
    EXPECT_EQ(problem.isVisible(), !opened);
    if (!opened) {
      EXPECT_EQ(problem.text(), noFileManagerText(folder));
      EXPECT_TRUE(problem.text().contains(folder));
    }
  }
  // One request for each click: a failure is not tried again unasked.
  EXPECT_EQ(asked.size(), 3u);
}

}  // namespace
}  // namespace dovra

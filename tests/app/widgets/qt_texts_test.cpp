/*
 * Checks that Qt's standard buttons turn Chinese once installQtChinese has run, both in a message
 * box and in the folder dialog the export opens. The fixture fixes the default locale to C, so the
 * first pass sees Qt's English, and the second pass installs the translator and looks again. The
 * locale and the translator belong to the whole process, so the destructor puts both back.
 */
#include "app/widgets/qt_texts.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QTranslator>

#include "app/data/export_panel.h"

namespace dovra {
namespace {

// Qt's own texts under an English ("C") locale, before and after.
class QtTextsTest : public ::testing::Test {
 protected:
  QtTextsTest() : locale_(QLocale()) { QLocale::setDefault(QLocale::c()); }
  ~QtTextsTest() override {
    if (translator_) {
      // Taken out of the application before it is deleted, or the application would keep a
      // dangling pointer for its next lookup.
      QCoreApplication::removeTranslator(translator_);
      delete translator_;
    }
    QLocale::setDefault(locale_);
  }

  void install() {
    translator_ = installQtChinese(*QCoreApplication::instance());
    ASSERT_NE(translator_, nullptr) << "qtbase_zh_CN is missing";
  }

  QLocale locale_;
  QTranslator* translator_ = nullptr;
};

// Stripped of the mnemonic, which the translation writes as "(&O)".
QString shown(const QAbstractButton* button) {
  QString text = button->text();
  // Both mnemonic styles go: "取消(&C)" becomes "取消" and "&Cancel" becomes "Cancel".
  text.remove(QRegularExpression(QStringLiteral("\\(&.\\)|&")));
  return text;
}

TEST_F(QtTextsTest, MessageBoxAndFolderDialogButtonsAreChinese) {
  const struct {
    QMessageBox::StandardButton button;
    const char* english;
    const char* chinese;
  } cases[] = {
      {QMessageBox::Ok, "OK", "确定"},       {QMessageBox::Cancel, "Cancel", "取消"},
      {QMessageBox::Yes, "Yes", "是"},       {QMessageBox::No, "No", "否"},
      {QMessageBox::Close, "Close", "关闭"},
  };
  // English has to come first, as the translator stays installed until the fixture is destroyed.
  // The box is built anew in each pass, after the install.
  for (const bool installed : {false, true}) {
    SCOPED_TRACE(installed ? "installed" : "before");
    if (installed) install();
    QMessageBox box;
    for (const auto& c : cases) box.addButton(c.button);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.english);
      EXPECT_EQ(shown(box.button(c.button)), QString::fromUtf8(installed ? c.chinese : c.english));
    }
    // The export's own folder dialog: Qt's, in the same language.
    QString open, cancel;
    bool qts = false;
    // chooseFolderWithDialog blocks in the dialog's own event loop, so the timer is set beforehand
    // and fires inside that loop. It reads the buttons, then rejects the dialog, which lets the
    // call return an empty path. If no QFileDialog is active, qts stays false and the checks below
    // fail.
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      if (auto* buttons = dialog->findChild<QDialogButtonBox*>()) {
        qts = dialog->testOption(QFileDialog::DontUseNativeDialog);
        open = shown(buttons->button(QDialogButtonBox::Open));
        cancel = shown(buttons->button(QDialogButtonBox::Cancel));
      }
      dialog->reject();
    });
    EXPECT_EQ(chooseFolderWithDialog(nullptr), QString());
    EXPECT_TRUE(qts);
    EXPECT_EQ(open, QString::fromUtf8(installed ? "选择" : "Choose"));
    EXPECT_EQ(cancel, QString::fromUtf8(installed ? "取消" : "Cancel"));
  }
}

}  // namespace
}  // namespace dovra

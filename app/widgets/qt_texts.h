#pragma once

// Qt's own texts in Chinese: the standard buttons of message boxes and the
// file dialog's labels, whatever the system's locale says, so that a dialog
// of Qt's never speaks another language than the windows around it.
//
// Threading: main thread, after the QApplication exists.

class QCoreApplication;
class QTranslator;

namespace dovra {

// Loads qtbase_zh_CN from Qt's translations folder
// (QLibraryInfo::TranslationsPath) and installs it in `application`, which
// owns it. Returns it, or null when the file is missing or unreadable: Qt's
// texts then stay English and nothing else changes.
QTranslator* installQtChinese(QCoreApplication& application);

}  // namespace dovra

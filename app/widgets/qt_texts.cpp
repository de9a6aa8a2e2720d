#include "app/widgets/qt_texts.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace dovra {

QTranslator* installQtChinese(QCoreApplication& application) {
  auto* translator = new QTranslator(&application);
  // By file name, not by the locale: the system's locale may be any.
  if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
      !QCoreApplication::installTranslator(translator)) {
    delete translator;
    return nullptr;
  }
  return translator;
}

}  // namespace dovra

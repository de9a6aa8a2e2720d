#include <QApplication>

#include "app/dovra_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavrin"));
  dovra::DovraApp app;
  app.openWindow();
  return QApplication::exec();
}

#include <QApplication>

#include "app/dovra_app.h"
#include "link/heap.h"

int main(int argc, char** argv) {
  dovra::heap::mapLargeBuffers();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavrin"));
  dovra::DovraApp app;
  app.openWindow();
  return QApplication::exec();
}

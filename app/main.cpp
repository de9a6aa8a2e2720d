#include <QApplication>

#include "app/dovra_app.h"
#include "link/executor.h"

// Teardown runs in reverse order of construction:
// 1. `app` goes first: the window, the tray menu and the model. The model
//    lets go of the receiver, whose queue closes: its listener and open
//    connections are closed, its pending tasks and deadlines dropped.
// 2. `executor` goes next: a task still running (a batch being stored)
//    finishes, the pool's threads are joined, then the work still pending
//    is destroyed, and with it whatever it held (a receiver kept alive by a
//    frame in flight goes here, on this thread).
// 3. `application` goes last: by then no thread is left to post to it.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavrin"));
  dovra::Executor executor;
  dovra::DovraApp app(executor);
  app.openWindow();
  return QApplication::exec();
}

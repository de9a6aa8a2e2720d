#include <QApplication>

#include "app/dovra_app.h"
#include "link/executor.h"
#include "link/heap.h"

// Teardown runs in reverse order of construction:
// 1. `app` goes first: the window, the tray menu and the model. The model
//    lets go of the receiver, which goes at once unless a frame is in flight;
//    its queue then closes: listener and connections closed, pending tasks
//    and deadlines dropped.
// 2. `executor` goes next: a task still running (a batch being stored)
//    finishes and the pool's threads are joined. Then every queue still open
//    is closed (the receiver's, when a frame held it), and the work still
//    pending is destroyed with what it held, on this thread.
// 3. `application` goes last: no thread is left that could post to it.
int main(int argc, char** argv) {
  dovra::heap::mapLargeBuffers();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavrin"));
  dovra::Executor executor;
  dovra::DovraApp app(executor);
  app.openWindow();
  return QApplication::exec();
}

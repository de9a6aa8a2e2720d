#include <QApplication>
#include <cstdio>

#include "app/dovra_app.h"
#include "app/single_instance.h"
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
// 3. `instance` then lets go of its lock, now that the port is closed. It
//    stopped answering when the event loop ended, so a start in the meantime
//    waits for the lock (up to SingleInstance::kPatience) and starts only now.
// 4. `application` goes last: no thread is left that could post to it.
int main(int argc, char** argv) {
  dovra::heap::mapLargeBuffers();
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Tavrin"));
  // Settled before the model touches the key file or the port: a later
  // start only brings the running one's window to the front.
  dovra::SingleInstance instance;
  switch (instance.claim()) {
    case dovra::SingleInstance::Claim::first:
      break;
    case dovra::SingleInstance::Claim::shown:
      return 0;
    case dovra::SingleInstance::Claim::failed:
      std::fprintf(stderr, "dovra: %s\n", instance.failure().c_str());
      return 1;
  }
  dovra::Executor executor;
  dovra::DovraApp app(executor);
  instance.onShowRequest([&app] { app.openWindow(); });
  app.openWindow();
  return QApplication::exec();
}

/*
 * Queues a task for the application object's thread, even when called from it; without an
 * application the task is dropped.
 */
#include "app/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace dovra {

void postToMain(std::function<void()> task) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

}  // namespace dovra

#include "app/state/main_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <memory>

namespace dovra {

void postToMain(std::function<void()> task) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

std::function<void(std::function<void()>)> courier(QObject* asker) {
  // Read only on the main thread, where the asker lives and dies.
  auto guard = std::make_shared<QPointer<QObject>>(asker);
  return [guard](std::function<void()> task) {
    postToMain([guard, task = std::move(task)] {
      if (*guard) task();
    });
  };
}

}  // namespace dovra

#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <chrono>

#include "tests/support/patience.h"

namespace dovra::test {

// Runs the main thread's event loop until `done()` holds or `limit` passes.
template <class Predicate>
bool processUntil(Predicate done, std::chrono::milliseconds limit = kPatience) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

}  // namespace dovra::test

#include <gtest/gtest.h>

#include <QApplication>

#include "tests/app/pool.h"

namespace dovra::test {
namespace {

Executor* running = nullptr;
Executor* reading = nullptr;

}  // namespace

Executor& pool() { return *running; }
Executor& reads() { return *reading; }

}  // namespace dovra::test

// The app's tests need a Qt application object and run without a display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  dovra::Executor executor;
  dovra::Executor reads(1);
  dovra::test::running = &executor;
  dovra::test::reading = &reads;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

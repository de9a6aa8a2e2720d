#include <gtest/gtest.h>

#include <QApplication>

#include "tests/app/pool.h"

namespace dovra::test {
namespace {

Executor* running = nullptr;

}  // namespace

Executor& pool() { return *running; }

}  // namespace dovra::test

// The app's tests need a Qt application object and run without a display.
int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  dovra::Executor executor;
  dovra::test::running = &executor;
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

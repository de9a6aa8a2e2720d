#pragma once

#include <functional>

namespace dovra {

// Posts `task` to the Qt main thread's event loop and returns at once; tasks
// run there first in, first out. The one place where work crosses from the
// receiver's queue to the user interface. Without an application object the
// task is dropped.
void postToMain(std::function<void()> task);

}  // namespace dovra

#pragma once

#include "base/executor.h"

namespace dovra::test {

// The pool the app tests' receivers run on, owned by the tests' main like
// the product's main owns its own: made after the Qt application object and
// destroyed before it.
Executor& pool();

// The read side's executor of the data window's tests, one thread, as the
// product's main makes it.
Executor& reads();

}  // namespace dovra::test

/*
 * Prints the failed condition and its place to standard error, then aborts the process.
 */
#include "base/contract.h"

#include <cstdio>
#include <cstdlib>

namespace dovra {

void contractBroken(const char* condition, const char* file, int line) noexcept {
  std::fprintf(stderr, "dovra: contract broken at %s:%d: %s\n", file, line, condition);
  std::abort();
}

}  // namespace dovra

#pragma once

// A check of a contract that matters at run time (this runs on that queue),
// kept in every build: NDEBUG does not remove it. A broken contract is a
// programming error, so the process ends at once with the condition and
// its place on standard error.

namespace dovra {

[[noreturn]] void contractBroken(const char* condition, const char* file, int line) noexcept;

}  // namespace dovra

#define DOVRA_EXPECT(condition) \
  ((condition) ? static_cast<void>(0) : ::dovra::contractBroken(#condition, __FILE__, __LINE__))

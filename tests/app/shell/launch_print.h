#pragma once

#include <ostream>

#include "app/shell/launch.h"

namespace dovra {

// How a failed expectation shows a launch.
inline void PrintTo(const Launch& launch, std::ostream* out) {
  *out << "{token \"" << launch.activationToken << "\", startup id \"" << launch.startupId << "\"}";
}

}  // namespace dovra

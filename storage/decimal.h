#pragma once

#include <string>

namespace dovra {

// The shortest decimal text that reads back as the same double; a whole
// number keeps a ".0" so that it still reads as a real (72 gives "72.0").
std::string decimalText(double value);

}  // namespace dovra

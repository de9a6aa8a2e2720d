/*
 * Formats doubles with std::to_chars; inf, nan and exponent forms such as 1e+300 pass unchanged,
 * since ".0" would spoil them.
 */
#include "storage/decimal.h"

#include <charconv>
#include <cmath>

namespace dovra {

std::string decimalText(double value) {
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  std::string text(buffer, end);
  if (std::isfinite(value) && text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

}  // namespace dovra

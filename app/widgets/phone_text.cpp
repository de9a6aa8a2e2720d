/*
 * Escapes and shortens phone text through oneLine, taking a zero or negative limit as no limit.
 */
#include "app/widgets/phone_text.h"

#include "base/one_line.h"

namespace dovra {

QString phoneText(std::string_view utf8, int limit) {
  const std::string shown = oneLine(utf8, limit > 0 ? static_cast<std::size_t>(limit) : 0);
  return QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size()));
}

}  // namespace dovra

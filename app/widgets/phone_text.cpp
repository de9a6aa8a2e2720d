#include "app/widgets/phone_text.h"

#include <QList>

namespace dovra {
namespace {

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

// Marks that reorder what follows them or hide themselves: a name could
// otherwise pretend on screen to be another.
bool isDirectionMark(char32_t c) {
  return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x200e ||
         c == 0x200f || c == 0x061c;
}

QString escaped(char32_t c) {
  const bool small = c <= 0xff;
  const QString digits =
      QString::number(static_cast<uint>(c), 16).toUpper().rightJustified(small ? 2 : 4, u'0');
  return (small ? QStringLiteral("\\x") : QStringLiteral("\\u")) + digits;
}

}  // namespace

QString phoneText(std::string_view utf8, int limit) {
  const QList<uint> characters =
      QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).toUcs4();
  const bool cut = limit > 0 && characters.size() > limit;
  const qsizetype kept = cut ? limit - 1 : characters.size();
  QString result;
  for (qsizetype i = 0; i < kept; ++i) {
    const auto c = static_cast<char32_t>(characters[i]);
    if (isControl(c) || isDirectionMark(c)) {
      result += escaped(c);
    } else {
      result += QString::fromUcs4(&c, 1);
    }
  }
  if (cut) result += QStringLiteral("…");
  return result;
}

}  // namespace dovra

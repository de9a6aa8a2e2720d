#pragma once

// Texts that came from the phone (type texts, device and source names,
// uuids) made safe to show in a widget: they are data, never markup.
//
// Threading: pure.

#include <QString>
#include <string_view>

namespace dovra {

// The longest phone text shown, in characters; the view elides it further
// to its width.
inline constexpr int kShownCharacters = 120;

// `utf8` as one line of plain text, escaped as dovra-data shows it (the rule
// of base/one_line.h: "\x1B", "\x00", "\u202E", "\xFF" for a byte that is
// not UTF-8, "\\" for a backslash); a text longer than `limit` characters
// ends in "…" after its first limit - 1, and no limit is set by 0.
QString phoneText(std::string_view utf8, int limit = kShownCharacters);

}  // namespace dovra

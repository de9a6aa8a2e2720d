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

// `utf8` as one line of plain text: invalid bytes become U+FFFD, control
// characters (C0, DEL, C1) and the invisible direction overrides are written
// as escapes ("\x1B", "\u202E"), and a text longer than `limit` characters
// ends in "…" after its first limit - 1.
QString phoneText(std::string_view utf8, int limit = kShownCharacters);

}  // namespace dovra
